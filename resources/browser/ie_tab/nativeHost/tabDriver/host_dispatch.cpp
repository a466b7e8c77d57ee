// Carrying out the browser's commands and writing the host's events.
#include "platform/windows/windows.h"
#include "resources/browser/ie_tab/nativeHost/tabDriver/feature_control.h"
#include "resources/browser/ie_tab/nativeHost/tabDriver/ie_driver.h"
#include "resources/browser/ie_tab/nativeHost/tabDriver/tab_driver_host.h"
#include "resources/browser/ie_tab/nativeHost/tabDriver/tab_protocol.h"

namespace pelora::tab_driver {

using namespace win;

// Bodies that fail to parse, and calls made while no host exists, are ignored without any reply.
void DispatchTabCommand(const std::string& body) {
  TabCommand command;
  if (!ParseTabCommand(body, command)) return;
  TabDriverHost* host = Host();
  if (host == nullptr) return;
  TabDriver* driver = host->current_driver;
  using K = TabCommandKind;
  switch (command.kind) {
    case K::SYN: {
      const auto call_id = CallIdNumber(command.callId);
      // The call id is echoed back only when it is numeric.
      if (call_id) SendHostEvent(ACK_SYN, *call_id);
      break;
    }
    case K::SET_IE_EMULATION_VERSION:
      WriteEmulationVersion(static_cast<std::uint32_t>(command.emulationVersion));
      break;
    case K::SET_DRIVER_FEATURES:
      ApplyFeatureControlDefaults();
      break;
    case K::WEBDRIVER_CREATE: {
      // A call id that is no number cannot be answered: the message is dropped.
      const auto call_id = CallIdNumber(command.callId);
      if (!call_id) break;
      // The id advances on every create request that has a numeric call id, even when Create later
      // returns null.
      const std::int32_t id = ++host->next_host_window_id;
      host->peloraOrNot = command.peloraOrNot;
      // The driver object is created once and then reused for later creates.
      if (!host->driver_object) host->driver_object = std::make_unique<IEDriver>();
      TabDriver* created = host->driver_object->Create(host->main_window, id);
      SetCurrentDriver(*host, created);
      // A failed create sends no event at all.
      if (created != nullptr) SendHostEvent(CREATE_SUCCESS, *call_id);
      break;
    }
    case K::LOAD:
      host->last_url = command.url;
      if (driver != nullptr) driver->Navigate(host->last_url);
      break;
    case K::ATTACH: {
      // The title suffix is chosen by the flag stored at the last WEBDRIVER_CREATE.
      const std::u16string title =
          command.tabTitle + (host->peloraOrNot ? u" - Pelora" : u" - Google Chrome");
      HWND result = 0;
      if (driver != nullptr) {
        driver->Resize(command.startY, command.innerWidth, command.innerHeight);
        driver->title = title;
        result = AttachToBrowserWindow(driver, driver->host_window);
        if (result != 0) SetAttached();
      }
      host->attach_result = result;
      // The event is sent even on failure; SendHostEvent turns a zero result into an empty frame.
      SendHostEvent(ATTACH_SUCCESS, static_cast<LPARAM>(result));
      // A reattach after DETACH reactivates the driver and clears the flag.
      if (driver != nullptr && host->detached) {
        driver->SetActive(true);
        host->detached = false;
      }
      break;
    }
    case K::RESIZE_AND_FOCUS:
      // Resizes are ignored while the tab is inactive.
      if (driver != nullptr && host->active)
        driver->Resize(command.startY, command.innerWidth, command.innerHeight);
      break;
    case K::PAGE_UNLOADED:
      SendMessageW(host->main_window, WM_CLOSE, 0, 0);
      break;
    case K::ACTIVATED:
      if (driver != nullptr) host->active = driver->SetActive(true);
      break;
    case K::DEACTIVATED:
      if (driver != nullptr) host->active = driver->SetActive(false);
      break;
    case K::DETACH:
      host->detached = true;
      if (driver != nullptr) {
        driver->Show(false);
        // A null parent takes the host window out of the browser window, and clearing
        // browser_window records that it is no longer embedded.
        SetParent(driver->host_window, 0);
        driver->browser_window = 0;
      }
      break;
    case K::SET_FOREGROUND:
      if (driver != nullptr && host->active)
        SetWindowPos(driver->host_window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      break;
    case K::SYNC_COOKIES:
    case K::kNone:
      break;
  }
}

void SendHostEvent(int code, LPARAM value) {
  TabDriverHost* host = Host();
  if (host == nullptr) return;
  // A zero attach result is reported as an empty frame rather than as an event body.
  if (code == ATTACH_SUCCESS && value == 0) {
    WriteFramedMessage(*host, "");
    return;
  }
  // The id is -1 when no driver is current.
  const std::int32_t id =
      host->current_driver != nullptr ? host->current_driver->GetHostWindowId() : -1;
  auto body = BuildHostEvent(code, value, id);
  // The browser's tab is closing: the process ends after this message.
  if (code == WINDOW_CLOSING) PostMessageW(host->main_window, WM_CLOSE, 0, 0);
  if (body) WriteFramedMessage(*host, *body);
}

}  // namespace pelora::tab_driver
