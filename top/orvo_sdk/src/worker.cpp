#include "top/orvo_sdk/src/worker.h"

#include "platform/unicode/utf16.h"
#include "platform/windows/system.h"

#include <thread>

namespace velto {
namespace {

// An error of the event loop ends the process: nothing escapes a noexcept frame.
void run_worker(std::shared_ptr<boost::asio::io_context> io, std::string name) noexcept {
  const std::u16string description = pelora::unicode::Utf8ToUtf16Lossy(name);
  pelora::win::SetThreadDescription(pelora::win::GetCurrentThread(), description.c_str());
  io->run();
}

}  // namespace

Worker::Worker(std::shared_ptr<boost::asio::io_context> io_context, std::string name)
    : io_context_(std::move(io_context)), work_(io_context_->get_executor()) {
  std::thread(run_worker, io_context_, std::move(name)).detach();
}

Worker::~Worker() { work_.reset(); }

}  // namespace velto
