// The program object of pusvc: a service of one channel when the service
// manager starts it, the installer of that service with "-install" or
// "-uninstall" and the channel switch.
#pragma once

#include "pelora_update_service/win_app.h"

namespace pelora::update_service {

class CServiceMain : public CWinApp {
 public:
  bool InitInstance() override;
};

}  // namespace pelora::update_service
