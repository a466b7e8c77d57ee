/*
 * Keeps the one application object in a function-local static slot, from which Run takes it,
 * stores the arguments as views into argv and calls InitInstance.
 */
#include "pelora_update_service/win_app.h"

#include <cassert>

namespace pelora::update_service {
namespace {

CWinApp*& TheApp() {
  static CWinApp* app = nullptr;
  return app;
}

}  // namespace

CWinApp::CWinApp() {
  assert(TheApp() == nullptr && "one application object per process");
  TheApp() = this;
}

CWinApp::~CWinApp() { TheApp() = nullptr; }

int CWinApp::Run(int argc, char** argv) {
  CWinApp* app = TheApp();
  if (app == nullptr) return 0;
  app->args_.assign(argv, argv + argc);
  app->InitInstance();
  return 0;
}

}  // namespace pelora::update_service
