/*
 * Checks that a StopSignals object catches SIGTERM, SIGINT and SIGHUP while it lives, remembers
 * the first one, and restores the previous handlers when it ends. The parameterised test installs
 * a counting handler first, so that raising the signal inside and after the object's scope shows
 * which handler ran. Signal handlers belong to the whole process, so each test has to leave them
 * as it found them.
 */
#include "platform/stop_signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace zavik::platform {
namespace {

volatile std::sig_atomic_t own_handler_calls = 0;
extern "C" void own_handler(int) { own_handler_calls = own_handler_calls + 1; }

// The handler installed for `signal_number` now.
void (*current_handler(int signal_number))(int) {
  struct sigaction now {};
  // A null new action makes sigaction only report the current one and change nothing.
  sigaction(signal_number, nullptr, &now);
  return now.sa_handler;
}

class StopSignalsTest : public ::testing::TestWithParam<int> {};

TEST_P(StopSignalsTest, RecordsTheFirstSignalAndPutsTheOldHandlerBack) {
  const int signal_number = GetParam();
  struct sigaction own {};
  own.sa_handler = own_handler;
  sigemptyset(&own.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(sigaction(signal_number, &own, &before), 0);
  // The counter is shared by all parameter runs, so each run starts it from zero.
  own_handler_calls = 0;
  {
    StopSignals stop;
    EXPECT_FALSE(stop_requested());
    EXPECT_EQ(stop_signal(), 0);
    ASSERT_EQ(std::raise(signal_number), 0);  // would end the test program without the handler
    EXPECT_TRUE(stop_requested());
    EXPECT_EQ(stop_signal(), signal_number);
    // A second signal, of another kind, changes nothing: the first is named.
    ASSERT_EQ(std::raise(signal_number == SIGTERM ? SIGINT : SIGTERM), 0);
    EXPECT_EQ(stop_signal(), signal_number);
    struct sigaction installed {};
    sigaction(signal_number, nullptr, &installed);
    EXPECT_TRUE(installed.sa_flags & SA_RESTART);
    EXPECT_EQ(own_handler_calls, 0);
  }
  EXPECT_FALSE(stop_requested());
  EXPECT_EQ(current_handler(signal_number), own_handler);
  ASSERT_EQ(std::raise(signal_number), 0);
  EXPECT_EQ(own_handler_calls, 1);
  EXPECT_FALSE(stop_requested());
  // Puts back what was installed before the test, so that own_handler does not stay behind for
  // later tests.
  sigaction(signal_number, &before, nullptr);
}

INSTANTIATE_TEST_SUITE_P(EachStopSignal, StopSignalsTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

TEST(StopSignalNames, NameEachSignal) {
  EXPECT_EQ(std::string(stop_signal_name(SIGTERM)), "SIGTERM");
  EXPECT_EQ(std::string(stop_signal_name(SIGINT)), "SIGINT");
  EXPECT_EQ(std::string(stop_signal_name(SIGHUP)), "SIGHUP");
  EXPECT_EQ(std::string(stop_signal_name(SIGUSR1)), "signal " + std::to_string(SIGUSR1));
}

TEST(StopSignalsDefault, TheDefaultHandlersComeBack) {
  // The handlers are read and not assumed to be SIG_DFL: a program started under nohup, for
  // example, has SIGHUP ignored.
  const auto term_before = current_handler(SIGTERM);
  const auto hup_before = current_handler(SIGHUP);
  {
    StopSignals stop;
    EXPECT_NE(current_handler(SIGTERM), term_before);
    EXPECT_NE(current_handler(SIGHUP), hup_before);
  }
  EXPECT_EQ(current_handler(SIGTERM), term_before);
  EXPECT_EQ(current_handler(SIGHUP), hup_before);
}

}  // namespace
}  // namespace zavik::platform
