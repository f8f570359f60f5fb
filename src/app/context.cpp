#include "app/context.h"

#include <pthread.h>

#include <optional>

#include "shell/fatal.h"

namespace tovi::app {

Expected<Context, std::string> create_context(
    std::string_view record_json, std::string_view package_json,
    std::span<const std::uint8_t, config::icon_bytes_size> icon) {
    auto record = config::parse_record(record_json);
    if (!record) return unexpected(record.error());
    auto package = config::parse_package_info(package_json);
    if (!package) return unexpected(package.error());
    // The policy's own origin is the compiled-in frontendDist, whatever
    // endpoint the window is later sent to.
    auto policy = bridge::compiled_access_policy(record->frontend_dist_url());
    return Context{std::move(*record), std::move(*package), icon, std::move(policy)};
}

namespace {

struct Job {
    std::optional<Expected<Context, std::string>> result;
};

void* make_context(void* data) {
    auto* job = static_cast<Job*>(data);
    job->result.emplace(create_context(config::embedded_record(), config::embedded_package(),
                                       config::default_icon()));
    return nullptr;
}

}  // namespace

Context create_compiled_context() {
    Job job;
    pthread_attr_t attr;
    pthread_t thread;
    bool started = pthread_attr_init(&attr) == 0;
    started = started && pthread_attr_setstacksize(&attr, context_thread_stack) == 0;
    started = started && pthread_create(&thread, &attr, make_context, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) shell::fatal("unable to create thread with 8MiB stack");
    pthread_setname_np(thread, "context");
    pthread_join(thread, nullptr);
    if (!job.result || !*job.result)
        shell::fatal("the generated application context failed during creation: " +
                     (job.result ? job.result->error() : std::string("no result")));
    return std::move(**job.result);
}

}  // namespace tovi::app
