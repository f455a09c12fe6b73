// Unbounded first-in-first-out row channel: many senders, one receiver. A send never
// waits; a receive waits for a row and reports "all senders gone" only once the
// queue is empty.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vantorel::raytracer {

struct RowResult {
  std::uint64_t row_index = 0;     // within the region
  std::vector<std::uint8_t> rgb;  // 3 bytes per pixel of the region's row
};

class RowChannel {
 public:
  void add_sender() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--senders_ == 0) ready_.notify_all();
  }
  // False once the receiver is gone (the row is then dropped).
  bool send(RowResult&& row) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!receiver_alive_) return false;
    queue_.push_back(std::move(row));
    ready_.notify_one();
    return true;
  }
  // The next row, or nothing when every sender is gone and the queue is empty.
  std::optional<RowResult> receive() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !queue_.empty() || senders_ == 0; });
    if (queue_.empty()) return std::nullopt;
    RowResult row = std::move(queue_.front());
    queue_.pop_front();
    return row;
  }
  void close_receiver() {
    std::deque<RowResult> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    receiver_alive_ = false;
    dropped.swap(queue_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<RowResult> queue_;
  std::uint64_t senders_ = 0;
  bool receiver_alive_ = true;
};

// One sending end; copying clones it, destruction releases it.
class RowSender {
 public:
  explicit RowSender(std::shared_ptr<RowChannel> channel) : channel_(std::move(channel)) { channel_->add_sender(); }
  RowSender(const RowSender& other) : channel_(other.channel_) { channel_->add_sender(); }
  RowSender(RowSender&& other) noexcept = default;
  RowSender& operator=(const RowSender&) = delete;
  RowSender& operator=(RowSender&&) = delete;
  ~RowSender() { release(); }

  bool send(RowResult&& row) { return channel_ && channel_->send(std::move(row)); }
  void release() {
    if (channel_) channel_->drop_sender();
    channel_.reset();
  }

 private:
  std::shared_ptr<RowChannel> channel_;
};

}  // namespace vantorel::raytracer
