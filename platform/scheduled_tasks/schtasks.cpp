// schtasks: creates, deletes and shows the recorded scheduled tasks, in the
// syntax of the Windows tool for the forms it offers:
//   schtasks /create /TN name /TR command /SC schedule [/MO n] [/ST HH:MM]
//            [/RI minutes] [/DU HHHH:MM] [/DELAY mmmm:ss] [/RU user]
//            [/RL LIMITED|HIGHEST] [/F]
//   schtasks /delete /TN name [/F]
//   schtasks /query [/TN name] [/FO TABLE|LIST|CSV] [/V] [/NH]
// Exits 0 on success and 1 on any error, a missing task included.
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/process/command_line.h"
#include "platform/process/elevation.h"
#include "platform/scheduled_tasks/task_store.h"

namespace {

using pelora::platform::scheduled_tasks::Task;
namespace tasks = pelora::platform::scheduled_tasks;

// Returned by every error path; success paths return the literal 0.
constexpr int kFailure = 1;
// The Windows tool refuses a longer /TR or /TN.
constexpr std::size_t kMaxTaskToRun = 261;
constexpr std::size_t kMaxTaskName = 238;

// Casts through unsigned char so bytes above 127 never reach toupper as negative values. Callers
// use it to match option names, schedules, run levels and formats in any case, so "/sc daily"
// yields "DAILY".
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Prints to stdout, not stderr, and returns kFailure, so callers can write `return Fail(...)`. The
// tests compare this stdout text.
int Fail(const std::string& message) {
  std::printf("%s\n", message.c_str());
  return kFailure;
}

// Keys in both containers are the option name upper-cased, without its leading slash or dash.
struct Options {
  std::map<std::string, std::string> values;  // upper-case option name -> value
  std::set<std::string> flags;
  // True for a value option or a flag that was given. Create uses it to tell an absent option from
  // one given with an empty value.
  bool has(const std::string& name) const { return values.count(name) || flags.count(name); }
  // An absent option gives an empty string, so a caller that must tell "absent" from "empty"
  // checks has first.
  std::string value(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  }
};

// Parses the options after the operation; nullopt after printing an error.
std::optional<Options> Parse(const std::vector<std::string>& args, const std::string& operation,
                             const std::set<std::string>& value_options,
                             const std::set<std::string>& flag_options) {
  Options options;
  // Starts at 2 because args[0] is the program and args[1] is the operation that main has already
  // matched.
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only a token longer than one character that starts with / or - is an option name; "-tn"
    // becomes "TN". Any other token gets the empty name, which matches neither set and is refused
    // as an invalid argument.
    const std::string name =
        arg.size() > 1 && (arg[0] == '/' || arg[0] == '-') ? Upper(arg.substr(1)) : "";
    if (value_options.count(name)) {
      // An option in last place has no value to take; for example, a trailing "/TN" fails here.
      if (i + 1 >= args.size()) {
        Fail("ERROR: Invalid syntax. Value expected for '" + arg + "'.\nType \"SCHTASKS " +
             operation + " /?\" for usage.");
        return std::nullopt;
      }
      // A value option may appear only once. A repeated flag is accepted because the set absorbs
      // the duplicate.
      if (options.has(name)) {
        Fail("ERROR: Invalid syntax. '" + arg + "' option is not allowed more than '1' time(s).");
        return std::nullopt;
      }
      // The next token is taken verbatim as the value, even if it begins with a slash.
      options.values[name] = args[++i];
    } else if (flag_options.count(name)) {
      options.flags.insert(name);
    } else {
      Fail("ERROR: Invalid argument/option - '" + arg + "'.\nType \"SCHTASKS " + operation +
           " /?\" for usage.");
      return std::nullopt;
    }
  }
  return options;
}

bool IsDigits(const std::string& text) {
  // The empty string is refused, so callers get at least one digit before stoi. A sign, as in
  // "-1", also fails here.
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "<digits>:<two digits below 60>", with at most `max_left` digits before the colon.
bool IsTimeSpan(const std::string& text, std::size_t max_left) {
  // For "0005:00" the colon is at 4, which is within max_left 4. "12345:00" puts the colon at 5
  // and fails, and ":30" fails at 0.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon > max_left) return false;
  const std::string left = text.substr(0, colon);
  const std::string right = text.substr(colon + 1);
  // The right part must be exactly two digits below 60, so "24:99" fails. The left part is never
  // converted, so its size alone bounds it.
  return IsDigits(left) && IsDigits(right) && right.size() == 2 && std::stoi(right) < 60;
}

// "HH:mm" or "HH:mm:ss" on a 24-hour clock.
bool IsTimeOfDay(const std::string& text) {
  // Lengths 5 or 8 with two digits per part force zero padding, so "9:00" is refused.
  if (text.size() != 5 && text.size() != 8) return false;
  // Checks two-digit parts at offsets 0, 3 and 6, with a colon after each part except the last.
  // For "23:60", part "23" is below 24 but "60" is not below 60; for "25:99", "25" fails the 24
  // bound.
  for (std::size_t at = 0; at < text.size(); at += 3) {
    const std::string part = text.substr(at, 2);
    if (!IsDigits(part) || (at + 2 < text.size() && text[at + 2] != ':')) return false;
    if (std::stoi(part) >= (at == 0 ? 24 : 60)) return false;
  }
  return true;
}

// The repetition count of the schedules that take a number, up to each one's
// longest period; MONTHLY also takes the week words. Other schedules' /MO
// (ONEVENT's is a query) is not a count.
bool IsModifier(const std::string& schedule, const std::string& text) {
  // Highest /MO value per counted schedule; for example, HOURLY accepts 1 to 23.
  static const std::map<std::string, int> kLongest{
      {"MINUTE", 1439}, {"HOURLY", 23}, {"DAILY", 365}, {"WEEKLY", 52}, {"MONTHLY", 12}};
  const auto longest = kLongest.find(schedule);
  // ONCE, ONSTART, ONLOGON, ONIDLE and ONEVENT take any /MO text. Create has already refused
  // unknown schedules before calling this.
  if (longest == kLongest.end()) return true;
  if (schedule == "MONTHLY") {
    static const std::set<std::string> kWeeks{"FIRST", "SECOND", "THIRD", "FOURTH", "LAST",
                                              "LASTDAY"};
    // The week words match in any case, so "lastday" passes.
    if (kWeeks.count(Upper(text))) return true;
  }
  // The four-digit limit is checked before stoi, so "99999999999999999999" never reaches the
  // conversion. After that, "0" fails the lower bound and HOURLY "24" fails its bound of 23.
  return IsDigits(text) && text.size() <= 4 && std::stoi(text) >= 1 &&
         std::stoi(text) <= longest->second;
}

// Accepts either spelling of the system account, in any case.
bool IsSystemAccount(const std::string& user) {
  const std::string u = Upper(user);
  return u == "SYSTEM" || u == "NT AUTHORITY\\SYSTEM";
}

// Flushes so the prompt shows before the blocking read. Only an answer starting with y or Y
// counts; end of input leaves the answer empty, which counts as no.
bool Confirm(const std::string& question) {
  std::printf("%s", question.c_str());
  std::fflush(stdout);
  std::string answer;
  std::getline(std::cin, answer);
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// Each check runs in a fixed order, so the first failing one decides the message. It then fills in
// the run-as default, asks before replacing an existing task unless /F was given, and saves.
int Create(const std::vector<std::string>& args, const std::string& command_line) {
  const auto parsed = Parse(args, "/CREATE",
                            {"TN", "TR", "SC", "MO", "ST", "RI", "DU", "DELAY", "RU", "RL"}, {"F"});
  if (!parsed) return kFailure;
  const Options& o = *parsed;
  // Checked in the order SC, TN, TR, so a command that lacks both /SC and /TR reports /SC.
  for (const char* mandatory : {"SC", "TN", "TR"}) {
    if (!o.has(mandatory)) {
      return Fail(std::string("ERROR: Invalid syntax. Mandatory option '/") + mandatory +
                  "' is missing.\nType \"SCHTASKS /CREATE /?\" for usage.");
    }
  }
  Task task;
  task.name = o.value("TN");
  task.task_to_run = o.value("TR");
  task.schedule = Upper(o.value("SC"));
  task.modifier = o.value("MO");
  task.start_time = o.value("ST");
  task.repeat_interval = o.value("RI");
  task.duration = o.value("DU");
  task.delay = o.value("DELAY");
  // A /RU given with an empty value stays empty and later gets the same default as an absent /RU.
  task.run_as = o.has("RU") ? o.value("RU") : "";
  task.run_level = o.has("RL") ? Upper(o.value("RL")) : "LIMITED";
  // The whole command line is stored as is; the tests compare it with the exact text that was run.
  task.command_line = command_line;

  static const std::set<std::string> kSchedules{"MINUTE",  "HOURLY", "DAILY",   "WEEKLY",
                                                "MONTHLY", "ONCE",   "ONSTART", "ONLOGON",
                                                "ONIDLE",  "ONEVENT"};
  static const std::set<std::string> kNoRepetition{"MINUTE",  "HOURLY", "ONSTART",
                                                   "ONLOGON", "ONIDLE", "ONEVENT"};
  // An empty name, or one with any of these characters, is refused before the length check.
  if (task.name.empty() || task.name.find_first_of("\\/:*?\"<>|") != std::string::npos) {
    return Fail("ERROR: The filename, directory name, or volume label syntax is incorrect.");
  }
  if (task.name.size() > kMaxTaskName) {
    return Fail(
        "ERROR: Invalid syntax. Value for '/TN' option cannot be more than 238 character(s).");
  }
  if (!kSchedules.count(task.schedule)) return Fail("ERROR: Invalid schedule type specified.");
  if (o.has("MO") && !IsModifier(task.schedule, task.modifier))
    return Fail("ERROR: Invalid value for /MO option.");
  if (o.has("ST") && !IsTimeOfDay(task.start_time)) return Fail("ERROR: Invalid Start Time.");
  // An empty /TR is reported with the same length message.
  if (task.task_to_run.empty() || task.task_to_run.size() > kMaxTaskToRun) {
    return Fail(
        "ERROR: Invalid syntax. Value for '/TR' option cannot be more than 261 character(s).");
  }
  if (task.run_level != "LIMITED" && task.run_level != "HIGHEST") {
    return Fail("ERROR: Invalid value for /RL option.");
  }
  if (o.has("DELAY")) {
    if (task.schedule != "ONSTART" && task.schedule != "ONLOGON" && task.schedule != "ONEVENT") {
      return Fail(
          "ERROR: /DELAY option is only applicable for ONSTART, ONLOGON and ONEVENT schedule "
          "types.");
    }
    if (!IsTimeSpan(task.delay, 4)) return Fail("ERROR: Invalid value for /DELAY option.");
  }
  // Repetition is refused for MINUTE, HOURLY and the event-driven schedules, and allowed for
  // DAILY, WEEKLY, MONTHLY and ONCE.
  if ((o.has("RI") || o.has("DU")) && kNoRepetition.count(task.schedule)) {
    return Fail("ERROR: /RI and /DU options are not applicable for " + task.schedule +
                " schedule type.");
  }
  // The six-digit limit keeps stoi within int before the range test. The bound of 599940 minutes
  // is 9999 hours; "60" passes and "0" fails.
  if (o.has("RI") &&
      (!IsDigits(task.repeat_interval) || task.repeat_interval.size() > 6 ||
       std::stoi(task.repeat_interval) < 1 || std::stoi(task.repeat_interval) > 599940)) {
    return Fail("ERROR: Invalid value for /RI option.");
  }
  // Up to four hour digits, with minutes below 60, so "24:00" passes.
  if (o.has("DU") && !IsTimeSpan(task.duration, 4))
    return Fail("ERROR: Invalid value for /DU option.");
  // Tasks that run as the system or with the highest rights need an administrator.
  if ((IsSystemAccount(task.run_as) || task.run_level == "HIGHEST") &&
      !pelora::platform::IsElevated()) {
    return Fail("ERROR: Access is denied.");
  }
  // Without /RU, an elevated caller's task runs as SYSTEM. Otherwise run_as stays empty, and a
  // verbose query shows N/A.
  if (task.run_as.empty()) task.run_as = pelora::platform::IsElevated() ? "SYSTEM" : "";
  // Stores a single spelling, "SYSTEM", for either accepted form of the system account.
  if (IsSystemAccount(task.run_as)) task.run_as = "SYSTEM";

  bool replace = o.has("F");
  Task existing;
  // A name that matches regardless of case prompts for replacement, and declining exits 1 with
  // nothing saved. A lookup error does not prompt and falls through to SaveTask.
  if (!replace && tasks::FindTask(task.name, existing) == tasks::ERROR_SUCCESS) {
    if (!Confirm("WARNING: The task name \"" + task.name +
                 "\" already exists. Do you want to replace it (Y/N)? ")) {
      return kFailure;
    }
    replace = true;
  }
  // Both a taken name and a store failure print the file-exists message.
  if (tasks::SaveTask(task, replace) != tasks::ERROR_SUCCESS) {
    return Fail("ERROR: Cannot create a file when that file already exists.");
  }
  std::printf("SUCCESS: The scheduled task \"%s\" has successfully been created.\n",
              task.name.c_str());
  return 0;
}

// Looks the task up first, both to report a missing task and to check its account before
// prompting. A declined prompt exits 0 without deleting.
int Delete(const std::vector<std::string>& args) {
  const auto parsed = Parse(args, "/DELETE", {"TN"}, {"F"});
  if (!parsed) return kFailure;
  if (!parsed->has("TN")) {
    return Fail(
        "ERROR: Invalid syntax. Mandatory option '/TN' is missing.\nType \"SCHTASKS /DELETE /?\" "
        "for usage.");
  }
  const std::string name = parsed->value("TN");
  Task task;
  if (tasks::FindTask(name, task) != tasks::ERROR_SUCCESS) {
    return Fail("ERROR: The system cannot find the file specified.");
  }
  // A caller that is not elevated cannot delete a SYSTEM task; the task remains.
  if (IsSystemAccount(task.run_as) && !pelora::platform::IsElevated()) {
    return Fail("ERROR: Access is denied.");
  }
  if (!parsed->has("F") &&
      !Confirm("WARNING: Are you sure you want to remove the task \"" + task.name + "\" (Y/N)? ")) {
    return 0;
  }
  if (tasks::DeleteTask(name) != tasks::ERROR_SUCCESS) {
    return Fail("ERROR: The system cannot find the file specified.");
  }
  // Prints the name as stored, which may differ in case from the /TN given.
  std::printf("SUCCESS: The scheduled task \"%s\" was successfully deleted.\n", task.name.c_str());
  return 0;
}

// Splits /RI minutes into hours and minutes: "60" gives 1 Hour(s), 0 Minute(s), and "90" gives 1
// Hour(s), 30 Minute(s).
std::string RepeatEvery(const Task& t) {
  if (t.repeat_interval.empty()) return "Disabled";
  const int minutes = std::stoi(t.repeat_interval);
  return std::to_string(minutes / 60) + " Hour(s), " + std::to_string(minutes % 60) + " Minute(s)";
}

// With no /DU, shows "None" if /RI was given and "Disabled" otherwise. stoi drops leading zeros,
// so "0005:30" shows 5 Hour(s), 30 Minute(s).
std::string RepeatDuration(const Task& t) {
  if (t.duration.empty()) return t.repeat_interval.empty() ? "Disabled" : "None";
  const std::size_t colon = t.duration.find(':');
  return std::to_string(std::stoi(t.duration.substr(0, colon))) + " Hour(s), " +
         std::to_string(std::stoi(t.duration.substr(colon + 1))) + " Minute(s)";
}

// Ordered label and value pairs shared by LIST and CSV, so both print the same fields in the same
// order. The first three are always present, and the rest only with /V. Next Run Time and Status
// are fixed because tasks are recorded, not run.
std::vector<std::pair<std::string, std::string>> Fields(const Task& t, bool verbose) {
  std::vector<std::pair<std::string, std::string>> fields{
      {"TaskName", "\\" + t.name}, {"Next Run Time", "N/A"}, {"Status", "Ready"}};
  if (!verbose) return fields;
  fields.insert(fields.end(), {{"Task To Run", t.task_to_run},
                               {"Run As User", t.run_as.empty() ? "N/A" : t.run_as},
                               {"Run Level", t.run_level == "HIGHEST" ? "Highest" : "Limited"},
                               {"Schedule Type", t.schedule},
                               {"Modifier", t.modifier.empty() ? "N/A" : t.modifier},
                               {"Start Time", t.start_time.empty() ? "N/A" : t.start_time},
                               {"Delay Time", t.delay.empty() ? "N/A" : t.delay},
                               {"Repeat: Every", RepeatEvery(t)},
                               {"Repeat: Until: Duration", RepeatDuration(t)}});
  return fields;
}

// Quotes the text and doubles each inner quote, so a"b becomes "a""b".
std::string Csv(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

int Query(const std::vector<std::string>& args) {
  const auto parsed = Parse(args, "/QUERY", {"TN", "FO"}, {"V", "NH"});
  if (!parsed) return kFailure;
  // TABLE is the default, which is also what a bare "schtasks" prints.
  const std::string format = parsed->has("FO") ? Upper(parsed->value("FO")) : "TABLE";
  if (format != "TABLE" && format != "LIST" && format != "CSV") {
    return Fail("ERROR: Invalid value for /FO option.");
  }
  if (parsed->has("NH") && format == "LIST") {
    return Fail("ERROR: Invalid syntax. /NH option is valid only for TABLE and CSV formats.");
  }
  std::vector<Task> found;
  if (parsed->has("TN")) {
    std::string name = parsed->value("TN");
    // Drops one leading backslash, so a name copied from query output, such as "\T", finds task T.
    if (name.starts_with("\\")) name.erase(0, 1);
    Task task;
    if (tasks::FindTask(name, task) != tasks::ERROR_SUCCESS) {
      return Fail("ERROR: The system cannot find the file specified.");
    }
    found.push_back(task);
  } else if (tasks::ListTasks(found) != tasks::ERROR_SUCCESS) {
    return Fail("ERROR: The system cannot find the path specified.");
  }
  const bool verbose = parsed->has("V");
  const bool header = !parsed->has("NH");
  if (format == "LIST") {
    std::printf("\nFolder: \\\n");
    for (const Task& t : found) {
      for (const auto& [label, value] : Fields(t, verbose)) {
        std::printf("%-38s%s\n", (label + ":").c_str(), value.c_str());
      }
      std::printf("\n");
    }
  } else if (format == "CSV") {
    // Header labels come from the first task; all tasks share the same verbose setting, so their
    // labels match. An empty result prints no header.
    if (header && !found.empty()) {
      std::string line;
      for (const auto& field : Fields(found[0], verbose))
        line += (line.empty() ? "" : ",") + Csv(field.first);
      std::printf("%s\n", line.c_str());
    }
    for (const Task& t : found) {
      std::string line;
      for (const auto& field : Fields(t, verbose))
        line += (line.empty() ? "" : ",") + Csv(field.second);
      std::printf("%s\n", line.c_str());
    }
  } else {
    std::printf("\nFolder: \\\n");
    if (header) {
      // Column widths 40, 22 and 15 match the underline lengths. A longer name is not cut, and the
      // table shows it without the backslash.
      std::printf("%-40s %-22s %-15s\n", "TaskName", "Next Run Time", "Status");
      std::printf("%s %s %s\n", std::string(40, '=').c_str(), std::string(22, '=').c_str(),
                  std::string(15, '=').c_str());
    }
    for (const Task& t : found) std::printf("%-40s %-22s %-15s\n", t.name.c_str(), "N/A", "Ready");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // With no operation, Query receives args whose index 2 is past the end, so it parses nothing and
  // lists every task as a table.
  if (args.size() < 2) return Query(args);
  // The operation matches in any case, with either a slash or a dash.
  const std::string operation = Upper(args[1]);
  if (operation == "/CREATE" || operation == "-CREATE") {
    // Only Create needs the raw command line, because it stores it with the task.
    return Create(args, pelora::platform::process::OwnCommandLine(argc, argv));
  }
  if (operation == "/DELETE" || operation == "-DELETE") return Delete(args);
  if (operation == "/QUERY" || operation == "-QUERY") return Query(args);
  return Fail("ERROR: Invalid argument/option - '" + args[1] +
              "'.\nType \"SCHTASKS /?\" for usage.");
}
