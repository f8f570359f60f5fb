/*
 * Copies of a Responder share one block, so the first resolve or reject from any copy is the one
 * answer sent.
 */
#include "shell/invoke.h"

#include <atomic>

namespace tovi::shell {

struct Responder::Shared {
    Send send;
    std::atomic<bool> answered{false};
};

Responder::Responder(Send send) : shared_(std::make_shared<Shared>()) {
    shared_->send = std::move(send);
}

void Responder::resolve(std::string json) const {
    // exchange marks the call answered even when send is empty, so no later answer is sent either.
    if (!shared_->answered.exchange(true) && shared_->send) shared_->send(true, std::move(json));
}

void Responder::reject(std::string json) const {
    if (!shared_->answered.exchange(true) && shared_->send) shared_->send(false, std::move(json));
}

}  // namespace tovi::shell
