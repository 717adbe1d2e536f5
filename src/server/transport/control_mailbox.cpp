#include "server/transport/control_mailbox.hpp"

#include <boost/asio/co_spawn.hpp>
#include <exception>

#include "server/json_serializer.hpp"

namespace zx4 {
namespace {

// The router answers every error itself; only a failure to build that
// answer gets here.
HTTPResponse internalError() {
  return HTTPResponse::json(HTTPStatuses::internalServerError,
                            JSONSerializer::serializeErrorMessage("Internal Server Error"));
}

}  // namespace

// A tray's way to the other side. Dropped without having run (its executor
// stopped), it drops the tray's jobs: the mailbox keeps no waiting
// connection alive, and the connections keep the mailbox.
class ControlMailbox::HandOver {
 public:
  HandOver(std::shared_ptr<ControlMailbox> mailbox, Tray ControlMailbox::*tray)
      : mailbox_(std::move(mailbox)), tray_(tray) {}
  HandOver(HandOver&& other) noexcept = default;
  HandOver& operator=(HandOver&&) = delete;
  ~HandOver() {
    if (mailbox_) takeAll((*mailbox_).*tray_);
  }
  ControlMailbox& mailbox() const { return *mailbox_; }
  // The mailbox, for the hand-over that runs.
  std::shared_ptr<ControlMailbox> arrive() { return std::move(mailbox_); }

 private:
  std::shared_ptr<ControlMailbox> mailbox_;
  Tray ControlMailbox::*tray_;
};

ControlMailbox::ControlMailbox(ControlExecutor control, asio::any_io_executor io,
                               std::shared_ptr<const HTTPRouter> router)
    : control_(std::move(control)), io_(std::move(io)), router_(std::move(router)) {}

// Jobs still held here belong to contexts that stopped: dropping them drops
// the waiting connections with them.
ControlMailbox::~ControlMailbox() = default;

std::vector<std::unique_ptr<ControlMailbox::Job>> ControlMailbox::takeAll(Tray& tray) {
  std::lock_guard lock(tray.mutex);
  tray.handOverScheduled = false;
  return std::exchange(tray.jobs, {});
}

void ControlMailbox::submit(std::unique_ptr<Job> job) {
  {
    std::lock_guard lock(requests_.mutex);
    requests_.jobs.push_back(std::move(job));
    if (std::exchange(requests_.handOverScheduled, true)) return;
  }
  // Posted to the io context first, so that the control thread is woken
  // once the io thread has read every request of its current pass.
  asio::post(io_, [handOver = HandOver(shared_from_this(), &ControlMailbox::requests_)]() mutable {
    const auto control = handOver.mailbox().control_;
    asio::post(control, [handOver = std::move(handOver)]() mutable { handOver.arrive()->answerRequests(); });
  });
}

void ControlMailbox::answerRequests() {
  for (auto& job : takeAll(requests_)) {
    if (auto answer = router_->respondAtOnce(job->request(), job->route())) {
      job->setAnswer(std::move(*answer));
      finished(std::move(job));
      continue;
    }
    auto work = router_->respond(job->request(), job->route());
    asio::co_spawn(control_, std::move(work),
                   [self = shared_from_this(), job = std::move(job)](std::exception_ptr failure,
                                                                     HTTPResponse response) mutable {
                     job->setAnswer(failure ? internalError() : std::move(response));
                     self->finished(std::move(job));
                   });
  }
}

void ControlMailbox::finished(std::unique_ptr<Job> job) {
  {
    std::lock_guard lock(answers_.mutex);
    answers_.jobs.push_back(std::move(job));
    if (std::exchange(answers_.handOverScheduled, true)) return;
  }
  // The same the other way: the io thread is woken once the control strand
  // has answered everything it has queued.
  asio::post(control_, [handOver = HandOver(shared_from_this(), &ControlMailbox::answers_)]() mutable {
    const auto io = handOver.mailbox().io_;
    asio::post(io, [handOver = std::move(handOver)]() mutable { handOver.arrive()->deliverAnswers(); });
  });
}

void ControlMailbox::deliverAnswers() {
  for (auto& job : takeAll(answers_)) job->resume();
}

}  // namespace zx4
