#include "platform/jack_notification_park.hpp"

#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/jack_server_socket.hpp"

namespace zx4::platform {
namespace {

using namespace std::chrono_literals;

// parked: held in read() until the close cancels it; beyondCancel: it has
// turned cancellation off (a shutdown callback does), so no cancellation
// can land anywhere in it and the close's wait for it is safe as it is.
enum Answer : int { none, atWork, parked, beyondCancel };

// One park at a time: the thread asked, and its handler's last answer.
// `parked` and `beyondCancel` are for good: a later signal finds the thread
// in the handler with the signal blocked, and goes unanswered.
std::atomic<pid_t> parkTarget{0};
std::atomic<int> parkAnswer{Answer::none};

// Where libc's read() lies: a thread interrupted there waits for the server.
std::uintptr_t readBegin = 0;
std::uintptr_t readEnd = 0;

std::uintptr_t interruptedAt(const void* context) {
  const auto* interrupted = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(interrupted->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(interrupted->uc_mcontext.pc);
#else
  (void)interrupted;
  return 0;
#endif
}

// Runs on the thread signalled. Not noexcept, and holding nothing to
// destroy (see runStartedThread): the close's cancellation unwinds the
// thread from inside it, through the read it interrupted.
void onParkSignal(int, siginfo_t*, void* context) {
  if (::gettid() != parkTarget.load()) return;
  const std::uintptr_t at = interruptedAt(context);
  if (at < readBegin || at >= readEnd) {
    parkAnswer.store(Answer::atWork);
    return;
  }
  int state = PTHREAD_CANCEL_ENABLE;
  ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
  if (state == PTHREAD_CANCEL_DISABLE) {
    parkAnswer.store(Answer::beyondCancel);
    return;
  }
  // A cancellation already asked for takes effect here, in read().
  ::pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
  parkAnswer.store(Answer::parked);
  for (;;) ::pause();
}

bool findRead() {
  void* libc = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (libc == nullptr) return false;
  void* read = ::dlsym(libc, "read");
  ::dlclose(libc);
  Dl_info info{};
  void* entry = nullptr;
  if (read == nullptr || ::dladdr1(read, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr) return false;
  const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
  if (symbol->st_size == 0) return false;
  readBegin = reinterpret_cast<std::uintptr_t>(read);
  readEnd = readBegin + symbol->st_size;
  return true;
}

bool installHandler() {
  struct sigaction action {};
  action.sa_sigaction = &onParkSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  return ::sigaction(jackParkSignal(), &action, nullptr) == 0;
}

bool threadAlive(pid_t tid) { return ::access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0; }

bool forGood(Answer answer) { return answer == Answer::parked || answer == Answer::beyondCancel; }

// The handler's answer to one signal; none when it did not run within
// `answerWithin` (the thread ended, or the signal is still on its way). An
// answer for good, given late to an earlier signal, stands.
Answer ask(const JackThread& thread, std::chrono::milliseconds answerWithin) {
  int last = Answer::atWork;
  parkAnswer.compare_exchange_strong(last, Answer::none);
  if (forGood(static_cast<Answer>(last))) return static_cast<Answer>(last);
  if (::pthread_kill(thread.handle, jackParkSignal()) != 0) return Answer::none;
  const auto end = std::chrono::steady_clock::now() + answerWithin;
  for (;;) {
    if (const auto answer = static_cast<Answer>(parkAnswer.load()); answer != Answer::none) return answer;
    if (std::chrono::steady_clock::now() >= end) return Answer::none;
    std::this_thread::sleep_for(1ms);
  }
}

}  // namespace

int jackParkSignal() { return SIGRTMIN + 4; }

bool canParkJackThreads() {
  static const bool can = [] {
#if defined(__x86_64__) || defined(__aarch64__)
    return !pipeWireJackLibrary() && findRead() && installHandler();
#else
    return false;
#endif
  }();
  return can;
}

void parkNotificationThread(const JackThread& thread, std::chrono::milliseconds answerWithin) {
  static std::mutex oneAtATime;
  std::lock_guard lock(oneAtATime);
  parkAnswer.store(Answer::none);
  parkTarget.store(thread.tid);
  while (threadAlive(thread.tid)) {
    if (forGood(ask(thread, answerWithin))) break;
    std::this_thread::sleep_for(5ms);
  }
  parkTarget.store(0);
}

}  // namespace zx4::platform
