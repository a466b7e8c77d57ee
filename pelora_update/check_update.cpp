// The update check: the request from the registry, the reply, the usage
// counting days (XAU data) and the version decision.
#include <json/json.h>

#include <algorithm>
#include <memory>

#include "pelora_update/app.h"
#include "pelora_update/http_post.h"
#include "pelora_update/system_ids.h"
#include "pelora_update/version.h"
#include "pelora_update_contract/registry_layout.h"

namespace pelora::updater {
namespace {

namespace layout = update_contract;
namespace values = update_contract::values;

// Appended to the https host of the selected channel row.
constexpr std::string_view kCheckUpdatePath = "/version/update/check_update";

// Registry and system values go into the form percent-encoded where they hold
// anything that could end or split a field; plain values stay as they are.
std::string FormValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Only a lower bound; each escape adds two more bytes.
  out.reserve(value.size());
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    const bool plain =
        u > 0x20 && u < 0x7F && c != '&' && c != '=' && c != '+' && c != '%' && c != '#';
    if (plain) {
      out += c;
    } else {
      out += '%';
      // High nibble first: '&' (0x26) gives "%26".
      out += kHex[u >> 4];
      out += kHex[u & 0x0F];
    }
  }
  return out;
}

// Catches CR, LF, the other bytes below 0x20, and DEL.
bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

// Lenient reading: comments allowed, any value at the top level. jsoncpp
// throws when nesting runs past its limit; that is just another bad reply.
bool ParseReply(const std::string& reply, Json::Value& root) {
  // Default builder settings. The error text is collected but not used; any failure simply returns
  // false.
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    return reader->parse(reply.data(), reply.data() + reply.size(), &root, &errors);
  } catch (const Json::Exception&) {
    return false;
  }
}

}  // namespace

// The last row whose switch equals channel_switch wins. If no row matches, the stable row's host
// is used.
std::string CPeloraUpdateApp::GetCheckUpdateUrl() const {
  const UpdaterChannel* row = &kUpdaterChannels[layout::kStableRow];
  for (const UpdaterChannel& candidate : kUpdaterChannels) {
    if (candidate.channel_switch == channel_switch) row = &candidate;
  }
  return "https://" + std::string(row->check_host) + std::string(kCheckUpdatePath);
}

bool CPeloraUpdateApp::IsGlobalCode() const {
  // Any non-zero DWORD counts as global.
  return RegReadDword(UpdaterHive(), client_state_medium_key, values::kGlobal) != 0;
}

std::string CPeloraUpdateApp::GetDrFlag() const {
  // Searches the user hives rather than UpdaterHive. A missing value is sent as "0".
  std::string dr = FindValueInUserHives(client_state_key, values::kDr);
  return dr.empty() ? "0" : dr;
}

std::string CPeloraUpdateApp::GetLastRollcallDate() {
  std::string day = RegReadString(UpdaterHive(), client_state_key, values::kDayOfLastRollCall);
  // A value that is not all digits is logged but still returned unchanged. Only an empty value
  // becomes "-2".
  if (!IsAllDigits(day)) SendLog("GetLastRollcallDate", day);
  return day.empty() ? "-2" : day;
}

std::string CPeloraUpdateApp::GetLastActiveDate() {
  std::string day = RegReadString(UpdaterHive(), client_state_key, values::kDayOfLastActivity);
  if (!IsAllDigits(day)) SendLog("GetLastActiveDate", day);
  return day.empty() ? "-2" : day;
}

std::string CPeloraUpdateApp::GetPingFreshness() {
  std::string freshness = RegReadString(UpdaterHive(), client_state_key, values::kPingFreshness);
  // Created once and stored, so later checks reuse it until WriteXAUDataInRegistry writes a new
  // one.
  if (freshness.empty()) {
    freshness = NewGuidText();
    RegWriteString(UpdaterHive(), client_state_key, values::kPingFreshness, freshness);
  }
  return freshness;
}

void CPeloraUpdateApp::WriteXAUDataInRegistry(std::string_view days, bool store_roll_call,
                                              bool store_active) {
  // Odd day text is logged, then stored anyway.
  if (!IsAllDigits(days)) SendLog("WriteXAUDataInRegistry", days);
  if (store_roll_call) {
    RegWriteString(UpdaterHive(), client_state_key, values::kDayOfLastRollCall, days);
  }
  if (store_active) {
    RegWriteString(UpdaterHive(), client_state_key, values::kDayOfLastActivity, days);
    // Recording activity also resets the dr value in the user hives.
    ResetValueInUserHives(client_state_key, values::kDr);
  }
  if (store_roll_call || store_active) {
    // Any stored day renews the freshness GUID.
    RegWriteString(UpdaterHive(), client_state_key, values::kPingFreshness, NewGuidText());
  }
}

// The steps run in order: an optional random wait, reading the registry, building the form body,
// the POST, then parsing the reply. The reply's elapsed days are stored before the version
// comparison, and that comparison picks the result.
CheckUpdateResult CPeloraUpdateApp::CheckUpdate() {
  if (!on_demand) {
    // With no random value there is no wait. For example, 123456 gives a wait of 123456 % 60000 =
    // 3456 ms.
    if (const auto random = RandomUint32()) sleep(std::chrono::milliseconds(*random % 60000));
  }

  installed_version = RegReadString(UpdaterHive(), clients_key, values::kPv);
  if (installed_version.empty()) installed_version = layout::kDefaultPv;
  architecture = RegReadString(UpdaterHive(), client_state_medium_key, values::kArch);
  if (architecture.empty()) architecture = layout::kDefaultArch;
  const std::string url = GetCheckUpdateUrl();
  // Always read from the local-machine policy key, whatever UpdaterHive returns. It is kept in the
  // member only, never in the body.
  enrollment_token_ = RegReadString(Hive::kLocalMachine, layout::kBrowserPolicyKey,
                                    values::kCloudManagementEnrollmentToken);
  const std::string os_version = GetOsVersionString();
  const std::string client_id =
      RegReadString(UpdaterHive(), client_state_medium_key, values::kClientId);

  // A token that could end the header line and start another is not sent.
  std::string extra_headers;
  if (!enrollment_token_.empty() && !HasControlCharacter(enrollment_token_)) {
    extra_headers = "Enrollment-Token: " + enrollment_token_ + "\r\n";
  }

  std::string body =
      "clientid=" + FormValue(client_id) + "&os=win&arch=" + FormValue(architecture) +
      "&version=" + FormValue(installed_version) + "&osVersion=" + FormValue(os_version);
  // The extra field is appended only when IsGlobalCode reports a non-zero flag.
  if (IsGlobalCode()) body += "&code=global";

  const std::string dr = GetDrFlag();
  std::string rd = GetLastRollcallDate();
  std::string ad = GetLastActiveDate();
  const std::string ping_freshness = GetPingFreshness();
  // A missing roll-call day is sent as "-1". The active day is sent as "-2" unless dr is "1". With
  // dr "1", a missing active day becomes "-1". For example, dr "0" with a stored day "6100" sends
  // ad=-2.
  if (rd == "-2") rd = "-1";
  if (dr != "1") {
    ad = "-2";
  } else if (ad == "-2") {
    ad = "-1";
  }
  body += "&rd=" + FormValue(rd) + "&ad=" + FormValue(ad) +
          "&pingFreshness=" + FormValue(ping_freshness);

  SendLog("Checking update", body);
  std::string reply;
  // HttpPost's own result is not looked at; an empty reply is what marks failure.
  HttpPost(url, reply, body, {.extra_headers = extra_headers});
  SendLog("Check update result", reply);
  if (reply.empty()) return CheckUpdateResult::Failure;

  Json::Value root;
  // Reading stops at the first missing or wrongly typed required field: the root object,
  // "message", "@version" and "@url".
  if (!ParseReply(reply, root) || !root.isObject()) return CheckUpdateResult::Failure;
  const Json::Value& message = root["message"];
  if (!message.isObject()) return CheckUpdateResult::Failure;
  const Json::Value& version = message["@version"];
  if (!version.isString()) return CheckUpdateResult::Failure;
  server_version = version.asString();
  const Json::Value& full_url = message["@url"];
  if (!full_url.isString()) return CheckUpdateResult::Failure;
  full_installer_url = full_url.asString();
  const Json::Value& diff_url = message["@diff_installer_url"];
  // The diff URL is optional; any non-string value leaves it empty.
  diff_installer_url = diff_url.isString() ? diff_url.asString() : std::string();
  const Json::Value& days = message["@elapsed_days"];
  // Only integer JSON values count. A string or fractional "@elapsed_days" clears it, so no day is
  // stored.
  if (days.type() == Json::intValue) {
    elapsed_days = std::to_string(days.asLargestInt());
  } else if (days.type() == Json::uintValue) {
    elapsed_days = std::to_string(days.asLargestUInt());
  } else {
    elapsed_days.clear();
  }

  if (!elapsed_days.empty()) {
    // Compared with the values actually sent: a "-1" roll-call day always differs from a digit
    // string, so it is stored. The active day is stored only when a real day was sent and it
    // differs from elapsed_days.
    WriteXAUDataInRegistry(elapsed_days, rd != elapsed_days, ad != "-2" && ad != elapsed_days);
  }
  // Empty strings pass the type checks above, so the usage days may already be stored when this
  // returns Failure.
  if (server_version.empty() || full_installer_url.empty()) return CheckUpdateResult::Failure;

  // Nothing is installed on a server version we cannot read; an installed
  // version we cannot read is taken as none at all.
  const auto server = ParseVersion(server_version);
  if (!server) SendLog("Unreadable server version", server_version);
  // If the installed version is unreadable, the default Version takes its place.
  auto installed = ParseVersion(installed_version);
  if (!installed) {
    SendLog("Unreadable installed version", installed_version);
    installed = Version{};
  }
  if (!server) return CheckUpdateResult::NoUpdate;
  for (std::size_t i = 0; i < server->size(); ++i) {
    if ((*server)[i] > (*installed)[i]) {
      // A non-empty diff URL is what tells the two update results apart.
      return diff_installer_url.empty() ? CheckUpdateResult::OnlyFullInstallerAvaliable
                                        : CheckUpdateResult::BothInstallersAvailable;
    }
    if ((*server)[i] < (*installed)[i]) return CheckUpdateResult::NoUpdate;
  }
  return CheckUpdateResult::NoUpdate;
}

}  // namespace pelora::updater
