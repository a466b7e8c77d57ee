/*
 * Writes Internet Explorer feature-control DWORD values, named by kFeatureValueName, under each
 * feature's key in the current-user hive and, for most features, in the local-machine hive.
 * ApplyFeatureControlDefaults walks the fixed table twice, first for the current user and then for
 * the local machine, leaving out current-user-only entries. WriteEmulationVersion writes the
 * single emulation feature to both hives. Both go through write_feature, which joins the prefix
 * and feature name into a key path and returns early when the key cannot be created.
 */
#include "resources/browser/ie_tab/nativeHost/tabDriver/feature_control.h"

#include "platform/registry/reg_sz.h"
#include "platform/registry/registry.h"

#include <string>
#include <string_view>

namespace pelora::tab_driver {
namespace {

namespace reg = platform::registry;

// The trailing backslash lets a feature name be appended directly, giving for example
// "...\FeatureControl\FEATURE_XSSFILTER".
constexpr std::string_view kFeatureControlKey =
    "Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\";

struct Feature {
  std::string_view name;
  std::uint32_t value;
  // When true, the entry is written only in the current-user pass; FEATURE_BEHAVIORS is the one
  // such entry.
  bool current_user_only;
};

// Every value is 1 except FEATURE_SPELLCHECKING, which is written as 0.
constexpr Feature kDefaults[] = {
    {"FEATURE_96DPI_PIXEL", 1, false},
    {"FEATURE_BEHAVIORS", 1, true},
    {"FEATURE_DISABLE_MK_PROTOCOL", 1, false},
    {"FEATURE_DISABLE_SQM_UPLOAD_FOR_APP", 1, false},
    {"FEATURE_INTERNET_SHELL_FOLDERS", 1, false},
    {"FEATURE_LEGACY_DLCONTROL_BEHAVIORS", 1, false},
    {"FEATURE_LOCALMACHINE_LOCKDOWN", 1, false},
    {"FEATURE_MIME_HANDLING", 1, false},
    {"FEATURE_MIME_SNIFFING", 1, false},
    {"FEATURE_OBJECT_CACHING", 1, false},
    {"FEATURE_PROTOCOL_LOCKDOWN", 1, false},
    {"FEATURE_RESTRICT_ACTIVEXINSTALL", 1, false},
    {"FEATURE_SAFE_BINDTOOBJECT", 1, false},
    {"FEATURE_SCRIPTURL_MITIGATION", 1, false},
    {"FEATURE_SECURITYBAND", 1, false},
    {"FEATURE_SPELLCHECKING", 0, false},
    {"FEATURE_WEBOC_DOCUMENT_ZOOM", 1, false},
    {"FEATURE_WEBOC_POPUPMANAGEMENT", 1, false},
    {"FEATURE_WINDOW_RESTRICTIONS", 1, false},
    {"FEATURE_XSSFILTER", 1, false},
    {"FEATURE_ZONE_ELEVATION", 1, false},
};

// A key that cannot be opened for writing is skipped.
void write_feature(reg::Hive hive, std::string_view feature, std::uint32_t value) {
  reg::Key key;
  const std::string path = std::string(kFeatureControlKey) + std::string(feature);
  if (reg::CreateKey(reg::Key(hive), path, reg::KEY_SET_VALUE, key) != reg::ERROR_SUCCESS) return;
  const auto data = reg::DwordBytes(value);
  reg::SetValue(key, kFeatureValueName, reg::REG_DWORD, data);
  key.Close();
}

}  // namespace

void ApplyFeatureControlDefaults() {
  for (const Feature& f : kDefaults) write_feature(reg::Hive::kCurrentUser, f.name, f.value);
  // The second pass touches 20 of the table's 21 entries.
  for (const Feature& f : kDefaults)
    if (!f.current_user_only) write_feature(reg::Hive::kLocalMachine, f.name, f.value);
}

void WriteEmulationVersion(std::uint32_t version) {
  for (reg::Hive hive : {reg::Hive::kCurrentUser, reg::Hive::kLocalMachine})
    write_feature(hive, "FEATURE_BROWSER_EMULATION", version);
}

}  // namespace pelora::tab_driver
