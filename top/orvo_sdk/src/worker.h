// A detached, named thread running one asio event loop until the loop has
// no more work once the Worker is gone.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>

namespace velto {

class Worker {
 public:
  Worker(std::shared_ptr<boost::asio::io_context> io_context, std::string name);
  // Gives back the Worker's unit of work; the thread finishes what is queued
  // and ends by itself. Does not wait for it.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  const std::shared_ptr<boost::asio::io_context>& io_context() const { return io_context_; }

 private:
  std::shared_ptr<boost::asio::io_context> io_context_;
  // Taken before the thread starts, so a Worker destroyed at once still lets
  // the handlers queued so far run.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
};

}  // namespace velto
