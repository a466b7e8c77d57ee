// pusvc: the update service of one browser channel, and its installer.
#include "pelora_update_service/service_main.h"

namespace {
pelora::update_service::CServiceMain the_app;
}  // namespace

int main(int argc, char** argv) { return pelora::update_service::CWinApp::Run(argc, argv); }
