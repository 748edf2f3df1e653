/*
 * Starts a program in a child process, feeds its standard input from a thread and collects its
 * standard output in a temporary file. Meanwhile the calling thread polls for the child's end and
 * kills it at the deadline. The feeder is joined before the output is read and the file removed.
 */
#include "program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace {

std::string temporary_file_with(const std::string& content) {
  char name[] = "/tmp/program_input_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("cannot create a temporary file");
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t wrote = write(fd, content.data() + done, content.size() - done);
    if (wrote <= 0) throw std::runtime_error("cannot write the temporary file");
    done += static_cast<std::size_t>(wrote);
  }
  close(fd);
  return name;
}

}  // namespace

program_run run_program(const std::string& path, const std::string& input, int seconds) {
  // Input through a pipe, fed by a thread so that a program that stops
  // reading early cannot block the test; output to a file.
  const std::string output_path = temporary_file_with("");
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
  // Makes a write to a program that has gone return an error, which ends the feeder, instead of
  // killing this process. The setting is process-wide, stays after the call and passes to the
  // child.
  signal(SIGPIPE, SIG_IGN);

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int out = open(output_path.c_str(), O_WRONLY | O_TRUNC);
    if (out < 0) _exit(127);
    dup2(pipe_ends[0], STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // With this read end open, the feeder could block forever on a full pipe after the child has
  // ended, and the join would hang.
  close(pipe_ends[0]);
  std::thread feeder([fd = pipe_ends[1], &input] {
    for (std::size_t done = 0; done < input.size();) {
      const ssize_t wrote = write(fd, input.data() + done, input.size() - done);
      if (wrote <= 0) break;
      done += static_cast<std::size_t>(wrote);
    }
    // Gives the program its end of input.
    close(fd);
  });

  program_run run{"", -1, false};
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (waitpid(child, &status, WNOHANG) == child) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      run.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  feeder.join();
  // A program that could not be started shows up as status 127.
  if (!run.timed_out && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);

  if (std::FILE* f = std::fopen(output_path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) run.output.append(buffer, got);
    std::fclose(f);
  }
  std::remove(output_path.c_str());
  return run;
}
