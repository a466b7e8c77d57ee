/*
 * Runs the tab driver host and returns its result as the process exit code.
 */
#include "resources/browser/ie_tab/nativeHost/tabDriver/tab_driver_host.h"

int main() { return pelora::tab_driver::RunTabDriverHost(); }
