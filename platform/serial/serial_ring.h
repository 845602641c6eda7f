// A fixed-size byte ring for the serial driver's receive and transmit
// buffers. Its stored bytes and its free room are each at most two
// contiguous spans, so one readv(2) or writev(2) moves everything at once.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

class ByteRing {
public:
    bool Allocate(std::size_t capacity) {
        buffer_.reset(new (std::nothrow) uint8_t[capacity]);
        capacity_ = buffer_ ? capacity : 0;
        Clear();
        return buffer_ != nullptr;
    }

    std::size_t size() const { return count_; }
    std::size_t capacity() const { return capacity_; }
    std::size_t room() const { return capacity_ - count_; }
    bool empty() const { return count_ == 0; }

    // Copies as much as fits; returns how many bytes were taken.
    std::size_t Push(const uint8_t* bytes, std::size_t count) {
        iovec spans[2];
        int n = RoomSpans(spans, count);
        std::size_t taken = 0;
        for (int i = 0; i < n; ++i) {
            std::memcpy(spans[i].iov_base, bytes + taken, spans[i].iov_len);
            taken += spans[i].iov_len;
        }
        Commit(taken);
        return taken;
    }

    bool Pop(uint8_t& byte) {
        if (count_ == 0) return false;
        byte = buffer_[head_];
        Consume(1);
        return true;
    }

    void Clear() {
        head_ = 0;
        count_ = 0;
    }

    // The stored bytes, oldest first, as up to two spans.
    int DataSpans(iovec spans[2]) const {
        if (count_ == 0) return 0;
        std::size_t first = capacity_ - head_ < count_ ? capacity_ - head_ : count_;
        spans[0] = {buffer_.get() + head_, first};
        if (first == count_) return 1;
        spans[1] = {buffer_.get(), count_ - first};
        return 2;
    }
    void Consume(std::size_t n) {
        if (n > count_) n = count_;
        count_ -= n;
        // An emptied ring starts over at the front, so that the next block
        // lies in one piece.
        head_ = count_ == 0 ? 0 : (head_ + n) % capacity_;
    }

    // Free room after the stored bytes, at most `limit` bytes, as up to two spans.
    int RoomSpans(iovec spans[2], std::size_t limit) const {
        std::size_t want = room() < limit ? room() : limit;
        if (want == 0) return 0;
        std::size_t tail = (head_ + count_) % capacity_;
        std::size_t first = capacity_ - tail < want ? capacity_ - tail : want;
        spans[0] = {buffer_.get() + tail, first};
        if (first == want) return 1;
        spans[1] = {buffer_.get(), want - first};
        return 2;
    }
    void Commit(std::size_t n) { count_ += n < room() ? n : room(); }

private:
    std::unique_ptr<uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};
