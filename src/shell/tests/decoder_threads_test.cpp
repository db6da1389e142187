#include "decoder_threads.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace tavrel::shell {
namespace {

struct Run {
  std::promise<int> nice;
  bool told = false;
};

void report_nice(gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (!run->told) {
    run->told = true;
    run->nice.set_value(getpriority(PRIO_PROCESS, 0));
  }
  g_usleep(1000);
}

// Starts a task from a thread of `name` and answers the niceness its function ran at.
int task_nice_when_started_by(const std::string& name) {
  Run run;
  auto nice = run.nice.get_future();
  std::thread starter([&] {
    prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
    GRecMutex lock;
    g_rec_mutex_init(&lock);
    GstTask* task = gst_task_new(report_nice, &run, nullptr);
    gst_task_set_lock(task, &lock);
    EXPECT_TRUE(gst_task_start(task));
    nice.wait();
    EXPECT_TRUE(gst_task_join(task));
    gst_object_unref(task);
    g_rec_mutex_clear(&lock);
  });
  starter.join();
  return nice.get();
}

class DecoderThreads : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    lower_decoder_threads();
    gst_init(nullptr, nullptr);
  }
};

TEST_F(DecoderThreads, TasksOfTheFileDecoderRunAtABackgroundPriorityAndOthersAsTheirStarter) {
  const int own = getpriority(PRIO_PROCESS, 0);
  ASSERT_LT(own, kDecoderNice);
  // In this order: a lowered thread must not be handed on to the next task.
  const struct {
    const char* starter;
    int nice;
  } cases[] = {
      {"AudioFileReader", kDecoderNice},
      {"webaudio", own},
      {"AudioFileReader", kDecoderNice},
      {"AudioFileReade", own},
  };
  for (const auto& c : cases) EXPECT_EQ(task_nice_when_started_by(c.starter), c.nice) << c.starter;
}

}  // namespace
}  // namespace tavrel::shell
