#include "pc/printer.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace quorvel::pc {

Printer::Printer(std::string target) : target_(std::move(target)) {}

Printer::~Printer() {
  Finish();
}

std::string Printer::Finish(std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return {};
    finished_ = true;
    finishBy_ = deadline;
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (childPid_ > 0) {
    int status;
    // The command has its input closed now: it may finish the job in what is left of the
    // time. One that is still at it then is asked to stop, and not waited for.
    while (waitpid(childPid_, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
      usleep(10000);
    if (waitpid(childPid_, &status, WNOHANG) == 0) kill(childPid_, SIGTERM);
    childPid_ = -1;
  }
  std::lock_guard lock(mutex_);
  std::string note;
  if (!failure_.empty() && !failureSaid_) note = "printer: " + failure_;
  if (dropped_ > 0) {
    if (!note.empty()) note += "; ";
    note += "the printer (" + target_ + ") did not take the last " + std::to_string(dropped_) +
            " bytes: dropped";
  }
  return note;
}

bool Printer::PastFinishTime() const {
  return stopping_.load() && std::chrono::steady_clock::now() >= finishBy_;
}

bool Printer::Ready(std::string& reason) {
  std::lock_guard lock(mutex_);
  if (!failure_.empty()) {
    reason = failure_;
    failureSaid_ = true;
    return false;
  }
  if (finished_) {
    reason = target_ + ": the program is ending";
    return false;
  }
  if (fd_ >= 0) return true;
  if (!target_.empty() && target_[0] == '|') {
    std::string command = target_.substr(1);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
      reason = std::string("cannot start ") + command + ": " + std::strerror(errno);
      return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
      reason = std::string("cannot start ") + command + ": " + std::strerror(errno);
      close(pipeFds[0]);
      close(pipeFds[1]);
      return false;
    }
    if (pid == 0) {
      // The printer command is the user's own setting: running it is the job. Only
      // async-signal-safe calls before the exec (the process has threads), and the signals
      // that the program's threads keep blocked or that it ignores are open again for the
      // command.
      signal(SIGPIPE, SIG_DFL);
      signal(SIGXFSZ, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      dup2(pipeFds[0], STDIN_FILENO);
      int devNull = open("/dev/null", O_WRONLY);
      if (devNull >= 0) {
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
      }
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[0]);
    fd_ = pipeFds[1];
    fcntl(fd_, F_SETFL, O_NONBLOCK);  // the writer waits with a time limit instead
    childPid_ = pid;
  } else {
    // Never waits: a pipe that nobody reads, or a terminal without carrier, would hold the
    // program here for ever.
    fd_ = open(target_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd_ < 0) {
      reason = target_ + ": " +
               (errno == ENXIO ? std::string("nothing reads it") : std::strerror(errno));
      return false;
    }
  }
  writer_ = std::thread([this] { WriterMain(); });
  return true;
}

bool Printer::Write(std::string_view bytes, std::string& reason) {
  if (!Ready(reason)) return false;  // a failure of the writer is said here, once more
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() + bytes.size() > kQueueLimit) {
      reason = target_ + ": the printer is off line (not taking output)";
      return false;
    }
    queue_.insert(queue_.end(), bytes.begin(), bytes.end());
  }
  wake_.notify_one();
  return true;
}

void Printer::Flush() {
  std::unique_lock lock(mutex_);
  drained_.wait(lock,
                [this] { return (queue_.empty() && !writing_) || !failure_.empty() || fd_ < 0; });
}

void Printer::WriterMain() {
  // A printer command that has gone away must give an error here, not end the program.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  std::vector<char> chunk;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty() && stopping_) break;
    chunk.assign(queue_.begin(), queue_.end());
    queue_.clear();
    writing_ = true;
    lock.unlock();
    std::size_t done = 0;
    std::string error;
    bool outOfTime = false;
    while (done < chunk.size()) {
      ssize_t n = write(fd_, chunk.data() + done, chunk.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        if (PastFinishTime()) {
          outOfTime = true;
          break;
        }
        pollfd room{fd_, POLLOUT, 0};
        poll(&room, 1, kWriterLookMs);
        continue;
      }
      error = target_ + ": " + std::strerror(n < 0 ? errno : EIO);
      break;
    }
    lock.lock();
    writing_ = false;
    if (outOfTime) {
      dropped_ += chunk.size() - done + queue_.size();
      queue_.clear();
      break;
    }
    if (!error.empty()) {
      failure_ = error;
      queue_.clear();
    }
    drained_.notify_all();
    if (!failure_.empty()) break;
  }
  drained_.notify_all();
}

}  // namespace quorvel::pc
