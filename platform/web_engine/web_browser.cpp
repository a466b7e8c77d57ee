#include "platform/web_engine/web_browser.h"

#include "platform/web_engine/page_loader.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows.h"

#include <chrono>
#include <condition_variable>

namespace pelora::web_engine {

struct WebBrowser::Load {
  std::uint64_t generation = 0;
  std::string url;
  std::atomic<bool> cancel{false};
  std::mutex m;
  std::condition_variable exited_cv;
  bool done = false;    // guarded by m: the result is there
  bool exited = false;  // guarded by m: the thread touches nothing any more
  std::u16string final_url;
  std::u16string title;
  std::thread thread;
};

namespace {

// Loads that may run at once in one view. Superseded ones are cancelled and
// end within a tenth of a second, so a burst of navigations waits for a slot
// rather than piling up threads and connections.
constexpr std::size_t kMaxRunningLoads = 4;
// How long closing waits for cancelled loads; one still stuck (in a name
// look-up, say) is left to end on its own.
constexpr auto kCloseGrace = std::chrono::milliseconds(300);

}  // namespace

win::UINT LoadCompletedMessage() {
  static const win::UINT message = win::RegisterWindowMessageW(u"WebEngineLoadCompleted");
  return message;
}

HRESULT HtmlWindow::focus() {
  ++focus_count_;
  return win::S_OK;
}

HRESULT HtmlWindow::execScript(const std::u16string& code, const std::u16string& language) {
  if (language != u"JavaScript" && language != u"JScript") return win::E_FAIL;
  scripts_.push_back(code);
  return win::S_OK;
}

HtmlDocument::HtmlDocument(std::u16string url, std::u16string title)
    : url_(std::move(url)), title_(std::move(title)) {}

HRESULT HtmlDocument::SetUIHandler(DocHostUiHandler* handler) {
  ui_handler_ = handler;
  if (handler != nullptr) {
    DocHostUiInfo info;
    handler->GetHostInfo(info);
  }
  return win::S_OK;
}

HRESULT ClientSite::QueryStatus(const void*, std::uint32_t) {
  ++query_status_calls_;
  return win::S_OK;
}

HRESULT ClientSite::Exec(const void*, std::uint32_t, std::uint32_t, const Variant*, Variant*) {
  return win::E_NOTIMPL;
}

WebBrowser::WebBrowser(HWND notify, std::shared_ptr<PageLoader> loader)
    : notify_(notify), loader_(std::move(loader)) {}

WebBrowser::~WebBrowser() { Close(); }

HRESULT WebBrowser::Navigate2(const std::u16string& url) {
  bool cancel = false;
  Fire([&](BrowserEvents& s) { s.BeforeNavigate2(this, url, 0, u"", cancel); });
  if (cancel) return win::S_OK;
  auto load = std::make_shared<Load>();
  load->generation = ++generation_;
  load->url = win::Utf16ToUtf8Lossy(url);
  for (auto& earlier : loads_) earlier->cancel = true;
  // One that never started is simply dropped.
  pending_.reset();
  const bool fetched = load->url.starts_with("file:") || load->url.starts_with("http:") ||
                       load->url.starts_with("https:");
  if (!fetched) {
    // about:blank and other schemes complete with an empty document.
    load->done = true;
    load->exited = true;
    load->final_url = url;
    loads_.push_back(load);
    win::PostMessageW(notify_, LoadCompletedMessage(), 0, 0);
    return win::S_OK;
  }
  pending_ = std::move(load);
  StartPendingLoad();
  return win::S_OK;
}

void WebBrowser::StartPendingLoad() {
  if (!pending_) return;
  const auto running = std::count_if(loads_.begin(), loads_.end(),
                                     [](const auto& load) { return load->thread.joinable(); });
  if (static_cast<std::size_t>(running) >= kMaxRunningLoads) return;
  std::shared_ptr<Load> load = std::move(pending_);
  pending_.reset();
  load->thread = std::thread([load, loader = loader_, notify = notify_] {
    auto page = loader->Fetch(load->url, load->cancel);
    {
      std::lock_guard lock(load->m);
      load->done = true;
      // A failed load shows an empty document at the requested address.
      load->final_url = win::Utf8ToUtf16Lossy(page ? page->final_url : load->url);
      if (page) load->title = win::Utf8ToUtf16Lossy(ExtractTitle(page->body));
    }
    win::PostMessageW(notify, LoadCompletedMessage(), 0, 0);
    std::lock_guard lock(load->m);
    load->exited = true;
    load->exited_cv.notify_all();
  });
  loads_.push_back(std::move(load));
}

void WebBrowser::DeliverCompletedLoads() {
  std::vector<std::shared_ptr<Load>> finished;
  std::erase_if(loads_, [&](const std::shared_ptr<Load>& load) {
    std::lock_guard lock(load->m);
    if (!load->done) return false;
    finished.push_back(load);
    return true;
  });
  for (auto& load : finished)
    if (load->thread.joinable()) load->thread.join();
  StartPendingLoad();
  for (auto& load : finished) {
    if (load->generation != generation_ || load->cancel) continue;
    // A document without a title is titled by its address.
    Complete(load->final_url, load->title.empty() ? load->final_url : load->title);
  }
}

void WebBrowser::Complete(const std::u16string& url, const std::u16string& title) {
  document_ = std::make_unique<HtmlDocument>(url, title);
  Fire([&](BrowserEvents& s) { s.NavigateComplete2(this, url); });
  Fire([&](BrowserEvents& s) { s.TitleChange(title); });
  Fire([&](BrowserEvents& s) { s.DocumentComplete(this, url); });
}

void WebBrowser::Close() {
  pending_.reset();
  for (auto& load : loads_) load->cancel = true;
  const auto deadline = std::chrono::steady_clock::now() + kCloseGrace;
  for (auto& load : loads_) {
    if (!load->thread.joinable()) continue;
    std::unique_lock lock(load->m);
    const bool exited = load->exited_cv.wait_until(lock, deadline, [&] { return load->exited; });
    lock.unlock();
    // The thread holds its own share of the load and the loader.
    if (exited) {
      load->thread.join();
    } else {
      load->thread.detach();
    }
  }
  loads_.clear();
}

HRESULT WebBrowser::put_RegisterAsBrowser(bool value) {
  registered_as_browser_ = value;
  return win::S_OK;
}

HRESULT WebBrowser::put_Visible(bool value) {
  visible_ = value;
  return win::S_OK;
}

HRESULT WebBrowser::TranslateAccelerator(const win::MSG&) { return win::S_FALSE; }

std::uint32_t WebBrowser::Advise(BrowserEvents* sink) {
  const std::uint32_t cookie = next_cookie_++;
  sinks_.emplace_back(cookie, sink);
  return cookie;
}

void WebBrowser::Unadvise(std::uint32_t cookie) {
  std::erase_if(sinks_, [&](auto& e) { return e.first == cookie; });
}

}  // namespace pelora::web_engine
