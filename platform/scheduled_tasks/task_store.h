// Scheduled tasks as the task scheduler keeps them: recorded in the platform
// store under PELORA_PLATFORM_ROOT, names compared without regard to case.
// Tasks are recorded, not run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/process/win32_error.h"

namespace pelora::platform::scheduled_tasks {

using pelora::platform::Win32Error;
using namespace pelora::platform::win32_error;

struct Task {
  std::string name;             // as created, without the folder
  std::string task_to_run;      // /TR, as given
  std::string run_as;           // /RU
  std::string run_level;        // /RL: "LIMITED" or "HIGHEST"
  std::string schedule;         // /SC, upper case: "DAILY", "ONLOGON", ...
  std::string modifier;         // /MO
  std::string start_time;       // /ST
  std::string repeat_interval;  // /RI, minutes
  std::string duration;         // /DU, "HHHH:MM"
  std::string delay;            // /DELAY, "mmmm:ss"
  std::string command_line;     // the command line that created the task
  friend bool operator==(const Task&, const Task&) = default;
};

// ERROR_FILE_EXISTS when the name is taken and `replace` is false.
inline constexpr Win32Error ERROR_FILE_EXISTS = 80;
Win32Error SaveTask(const Task& task, bool replace);

// ERROR_FILE_NOT_FOUND when there is no such task.
Win32Error DeleteTask(std::string_view name);
Win32Error FindTask(std::string_view name, Task& task);

// Every task in name order.
Win32Error ListTasks(std::vector<Task>& tasks);

}  // namespace pelora::platform::scheduled_tasks
