// A service on the service frame for the tests. Start arguments: "-code5"
// makes the start throw error code 5, "-other" throw something else, and
// "-stopfails" makes the first stop throw code 1234.
#include <stdexcept>
#include <string_view>

#include "pelora_update_service/service_base.h"

namespace {

namespace us = pelora::update_service;

class FrameTestService : public us::CServiceBase {
 public:
  FrameTestService()
      : CServiceBase("frametest", us::sm::SERVICE_WIN32_OWN_PROCESS, us::sm::SERVICE_START_PENDING,
                     us::sm::SERVICE_ACCEPT_STOP | us::sm::SERVICE_ACCEPT_SHUTDOWN) {}

 protected:
  void OnStart(std::uint32_t argc, char** argv) override {
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (first == "-code5") throw std::uint32_t{5};
    if (first == "-other") throw std::runtime_error("not a code");
    stop_fails_ = first == "-stopfails";
  }
  void OnStop() override {
    if (stop_fails_) {
      stop_fails_ = false;
      throw std::uint32_t{1234};
    }
  }

 private:
  bool stop_fails_ = false;
};

}  // namespace

int main() {
  FrameTestService service;
  us::CServiceBase::SetRunning(&service);
  const us::sm::ServiceTableEntry table[] = {{"frametest", &us::CServiceBase::ServiceMain},
                                             {nullptr, nullptr}};
  us::sm::StartServiceCtrlDispatcher(table);
  us::CServiceBase::SetRunning(nullptr);
  return 0;
}
