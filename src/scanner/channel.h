#pragma once
// A bounded multi-producer, single-consumer channel.
//
// A send waits while the channel is full and fails at once when the receiver is gone (a
// receiver going away wakes every blocked sender). The receiver sees "closed" when every sender
// is gone and nothing is left. Senders are copyable; the last copy to go closes the channel.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orv::scanner {

namespace detail {
template <class T>
struct ChannelState {
  explicit ChannelState(size_t cap) : capacity(cap ? cap : 1) {}
  std::mutex mu;
  std::condition_variable not_full;
  std::condition_variable not_empty;
  std::deque<T> items;
  size_t capacity;
  size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { attach(); }
  Sender(const Sender& o) : s_(o.s_) { attach(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  // Blocks while the channel is full. False when the receiver is gone (or this sender is empty).
  bool send(T value) {
    if (!s_) return false;
    std::unique_lock lk(s_->mu);
    s_->not_full.wait(lk, [&] { return !s_->receiver_alive || s_->items.size() < s_->capacity; });
    if (!s_->receiver_alive) return false;
    s_->items.push_back(std::move(value));
    lk.unlock();
    s_->not_empty.notify_one();
    return true;
  }

  // Gives this sender up (the last one closes the channel).
  void reset() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->mu);
      --s_->senders;
    }
    s_->not_empty.notify_all();
    s_.reset();
  }

  explicit operator bool() const { return s_ != nullptr; }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard lk(s_->mu);
    ++s_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // Waits for the next value; nothing once every sender is gone and the channel is empty.
  std::optional<T> recv() {
    if (!s_) return std::nullopt;
    std::unique_lock lk(s_->mu);
    s_->not_empty.wait(lk, [&] { return !s_->items.empty() || s_->senders == 0; });
    return pop(lk);
  }

  // As recv, but waits at most `timeout`; nothing on timeout or when closed (see closed()).
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    if (!s_) return std::nullopt;
    std::unique_lock lk(s_->mu);
    s_->not_empty.wait_for(lk, timeout, [&] { return !s_->items.empty() || s_->senders == 0; });
    return pop(lk);
  }

  // True once every sender is gone and nothing is left to receive.
  bool closed() const {
    if (!s_) return true;
    std::lock_guard lk(s_->mu);
    return s_->senders == 0 && s_->items.empty();
  }

  // Drops the receiving side: pending and later sends fail.
  void close() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->mu);
      s_->receiver_alive = false;
      s_->items.clear();
    }
    s_->not_full.notify_all();
    s_.reset();
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>& lk) {
    if (s_->items.empty()) return std::nullopt;
    std::optional<T> v(std::move(s_->items.front()));
    s_->items.pop_front();
    lk.unlock();
    s_->not_full.notify_one();
    return v;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(size_t capacity) {
  auto s = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace orv::scanner
