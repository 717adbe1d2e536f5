#pragma once
// Requests on their way to the control strand and answers on their way back,
// gathered so that the io threads and the control thread wake each other once
// per batch rather than once per request. The first request of a batch
// schedules, behind everything its io thread has already queued, one post to
// the control strand; there every request gathered so far is answered (at
// once where the router can, through its coroutine otherwise), and the
// answers go back the same way: one post to the io context, which resumes
// each waiting connection on its own executor.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/runtime/runtime.hpp"
#include "server/http_router.hpp"

namespace zx4 {

class ControlMailbox : public std::enable_shared_from_this<ControlMailbox> {
 public:
  // One request waiting for its answer. The request belongs to the waiting
  // connection, which stays suspended until resume().
  class Job {
   public:
    Job(HTTPRequest& request, const HTTPRoute* route) : request_(request), route_(route) {}
    virtual ~Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    HTTPRequest& request() const { return request_; }
    const HTTPRoute* route() const { return route_; }
    void setAnswer(HTTPResponse response) { response_ = std::move(response); }
    // Hands the answer to the connection on its own executor.
    virtual void resume() = 0;

   protected:
    HTTPResponse takeAnswer() { return std::move(response_); }

   private:
    HTTPRequest& request_;
    const HTTPRoute* route_;
    HTTPResponse response_;
  };

  ControlMailbox(ControlExecutor control, asio::any_io_executor io, std::shared_ptr<const HTTPRouter> router);
  ~ControlMailbox();
  ControlMailbox(const ControlMailbox&) = delete;
  ControlMailbox& operator=(const ControlMailbox&) = delete;

  // From a connection, on an io thread.
  void submit(std::unique_ptr<Job> job);

 private:
  // Jobs going one way, and whether a hand-over is already on its way.
  struct Tray {
    std::mutex mutex;
    std::vector<std::unique_ptr<Job>> jobs;
    bool handOverScheduled = false;
  };

  class HandOver;

  void answerRequests();
  void finished(std::unique_ptr<Job> job);
  void deliverAnswers();
  static std::vector<std::unique_ptr<Job>> takeAll(Tray& tray);

  ControlExecutor control_;
  asio::any_io_executor io_;
  std::shared_ptr<const HTTPRouter> router_;
  Tray requests_;
  Tray answers_;
};

namespace control_mailbox {

template <typename Handler>
class HandlerJob final : public ControlMailbox::Job {
 public:
  HandlerJob(HTTPRequest& request, const HTTPRoute* route, Handler handler)
      : Job(request, route), handler_(std::move(handler)) {}

  // Runs the connection at once when its executor is free on this thread
  // (the usual case), rather than queueing it for a later turn of the loop.
  void resume() override {
    const auto executor = asio::get_associated_executor(handler_);
    asio::dispatch(executor, [handler = std::move(handler_), response = takeAnswer()]() mutable {
      std::move(handler)(std::move(response));
    });
  }

 private:
  Handler handler_;
};

}  // namespace control_mailbox

// Answers `request` for `route` on the control strand and completes with the
// answer on the caller's executor. The request must stay alive until then:
// the caller waits for the answer.
template <typename Token>
auto respondOnControl(ControlMailbox& mailbox, HTTPRequest& request, const HTTPRoute* route, Token&& token) {
  auto initiation = [&mailbox, &request, route](auto handler) {
    using Handler = decltype(handler);
    mailbox.submit(std::make_unique<control_mailbox::HandlerJob<Handler>>(request, route, std::move(handler)));
  };
  return asio::async_initiate<Token, void(HTTPResponse)>(std::move(initiation), token);
}

}  // namespace zx4
