#include "lifecycle.hpp"

#include <gtest/gtest.h>

#include "fake_shell.hpp"

namespace tavrel {
namespace {

using namespace tavrel::testing;

using LifecycleTest = HostTest;

TEST_F(LifecycleTest, EveryCloseIsCancelledAndAnnouncedUntilTheQuitIsConfirmed) {
  // Repeated clicks are not merged: each one emits its own event.
  for (int click = 0; click < 3; ++click) EXPECT_EQ(handle_window_event(host, WindowEvent::CloseRequested), Verdict::Prevent);
  ASSERT_EQ(shell.emitted.size(), 3u);
  for (const auto& e : shell.emitted) {
    EXPECT_EQ(e.event, "crvs://quit-request");
    EXPECT_TRUE(e.payload.is_null());
  }
  // Set directly, as quit_app does, to show that the flag alone lets both kinds of request
  // through.
  quit_confirmed.store(true);
  EXPECT_EQ(handle_window_event(host, WindowEvent::CloseRequested), Verdict::Allow);
  EXPECT_EQ(handle_run_event(host, {RunEvent::Kind::ExitRequested, std::nullopt}), Verdict::Allow);
  EXPECT_EQ(shell.emitted.size(), 3u);
}

TEST_F(LifecycleTest, AnExitWithACodePassesAndOneWithoutIsAnnounced) {
  // An exit carrying a code, 0 here, passes without asking the web side.
  EXPECT_EQ(handle_run_event(host, {RunEvent::Kind::ExitRequested, 0}), Verdict::Allow);
  EXPECT_TRUE(shell.emitted.empty());
  EXPECT_EQ(handle_run_event(host, {RunEvent::Kind::ExitRequested, std::nullopt}), Verdict::Prevent);
  ASSERT_EQ(shell.emitted.size(), 1u);
  EXPECT_EQ(shell.emitted[0].event, "crvs://quit-request");
}

TEST_F(LifecycleTest, OtherEventsChangeNothing) {
  EXPECT_EQ(handle_window_event(host, WindowEvent::Other), Verdict::Allow);
  EXPECT_EQ(handle_run_event(host, {RunEvent::Kind::Other, std::nullopt}), Verdict::Allow);
  EXPECT_TRUE(shell.emitted.empty());
}

TEST_F(LifecycleTest, AFailedEmitStillCancels) {
  // The event cannot be delivered, yet the request is still held back.
  shell.emit_error = "no listener";
  EXPECT_EQ(handle_window_event(host, WindowEvent::CloseRequested), Verdict::Prevent);
  EXPECT_EQ(handle_run_event(host, {RunEvent::Kind::ExitRequested, std::nullopt}), Verdict::Prevent);
}

TEST_F(LifecycleTest, QuitAppConfirmsThenExitsWithZeroWithoutAQuitRequest) {
  EXPECT_TRUE(value_of(invoke("quit_app")).is_null());
  EXPECT_TRUE(quit_confirmed.load());
  EXPECT_EQ(shell.exits, std::vector<int>{0});
  // The exit that quit_app itself triggers is allowed and announces nothing.
  EXPECT_EQ(handle_run_event(host, {RunEvent::Kind::ExitRequested, 0}), Verdict::Allow);
  EXPECT_EQ(handle_window_event(host, WindowEvent::CloseRequested), Verdict::Allow);
  EXPECT_TRUE(shell.emitted.empty());
}

}  // namespace
}  // namespace tavrel
