#include "decoder_threads.hpp"

#include <gst/gst.h>

#include <cstring>
#include <memory>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace tavrel::shell {
namespace {

// The thread on which the web view runs one decode of an audio file; it starts the decode's
// pipeline and ends with it.
constexpr const char* kFileDecoderThread = "AudioFileReader";

struct Job {
  GstTaskPoolFunction func;
  gpointer data;
};

gpointer run_job(gpointer data) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  job->func(job->data);
  return nullptr;
}

void give_way_if_decoding() {
  char name[16] = {};
  if (prctl(PR_GET_NAME, name, 0, 0, 0) != 0 || std::strcmp(name, kFileDecoderThread) != 0) return;
  // On Linux these act on the calling thread alone.
  if (getpriority(PRIO_PROCESS, 0) < kDecoderNice) setpriority(PRIO_PROCESS, 0, kDecoderNice);
}

// Pool threads are shared by the whole process: a lowered one would go on to run the preview's
// audio. A thread per task, started here, takes the starter's priority and goes with its task.
gpointer push(GstTaskPool*, GstTaskPoolFunction func, gpointer data, GError** error) {
  give_way_if_decoding();
  auto* job = new Job{func, data};
  GThread* thread = g_thread_try_new("task", run_job, job, error);
  if (!thread) {
    delete job;
    return nullptr;
  }
  g_thread_unref(thread);
  // No handle: a task's join waits for its function to return, which is all it needs.
  return nullptr;
}

void nothing(GstTaskPool*) {}
void prepare(GstTaskPool*, GError**) {}
void join(GstTaskPool*, gpointer) {}

}  // namespace

void lower_decoder_threads() {
  // Every task goes to the one default pool, a plain GstTaskPool: its class's functions are ours.
  // The class is kept for the life of the process, as GStreamer keeps it.
  auto* pool = static_cast<GstTaskPoolClass*>(g_type_class_ref(GST_TYPE_TASK_POOL));
  pool->prepare = prepare;
  pool->cleanup = nothing;
  pool->push = push;
  pool->join = join;
  pool->dispose_handle = join;
}

}  // namespace tavrel::shell
