// Installation and removal of a channel's service and its two scheduled
// tasks. Each step prints its own outcome on standard output.
#pragma once

#include <string_view>

namespace pelora::update_service {

void InstallService(std::string_view service_name, std::string_view display_name);
void UninstallService(std::string_view service_name);
void SetServiceDacl();
void CreateScheduledTasks();
void DeleteScheduledTasks();

// Opens the manager and the service with full access and sends a stop
// request; the results are not looked at.
void RequestServiceStop(std::string_view service_name);

inline constexpr std::string_view kServiceDescription =
    "Keeps your Ostrel Pelora software up to date.If this service is disabled or stopped, your "
    "Ostrel Pelora software will not be kept up to date, meaning security vulnerabilities that may "
    "arise cannot be fixed and features may not work.";

}  // namespace pelora::update_service
