// Little-endian record helpers.
//
// Records that cross a boundary (the link, a file) are fixed byte layouts. These helpers read and
// write their fields byte by byte, whatever the host's byte order, and never past the buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace le {

inline void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline void Put64(std::uint8_t* p, std::uint64_t v) {
    Put32(p, static_cast<std::uint32_t>(v));
    Put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}
inline std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t Get64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(Get32(p)) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32);
}

// Reads fields in order from a byte span. A read past the end yields 0 and marks the reader failed,
// so a caller checks ok() once after reading a whole record.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint8_t u8() { return need(1) ? data_[pos_++] : 0; }
    std::uint16_t u16() { return need(2) ? (pos_ += 2, Get16(&data_[pos_ - 2])) : 0; }
    std::uint32_t u32() { return need(4) ? (pos_ += 4, Get32(&data_[pos_ - 4])) : 0; }
    std::uint64_t u64() { return need(8) ? (pos_ += 8, Get64(&data_[pos_ - 8])) : 0; }
    bool bytes(void* out, std::size_t n) {
        if (!need(n)) return false;
        std::memcpy(out, &data_[pos_], n);
        pos_ += n;
        return true;
    }
    std::span<const std::uint8_t> take(std::size_t n) {
        if (!need(n)) return {};
        pos_ += n;
        return data_.subspan(pos_ - n, n);
    }
    void skip(std::size_t n) {
        if (need(n)) pos_ += n;
    }
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }
    bool ok() const { return ok_; }

private:
    bool need(std::size_t n) {
        if (!ok_ || n > data_.size() - pos_) {
            ok_ = false;
            return false;
        }
        return true;
    }
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Writes fields in order into a fixed byte span; a write past the end marks the writer failed and
// writes nothing.
class Writer {
public:
    explicit Writer(std::span<std::uint8_t> data) : data_(data) {}
    void u8(std::uint8_t v) {
        if (need(1)) data_[pos_++] = v;
    }
    void u16(std::uint16_t v) {
        if (need(2)) Put16(&data_[pos_], v), pos_ += 2;
    }
    void u32(std::uint32_t v) {
        if (need(4)) Put32(&data_[pos_], v), pos_ += 4;
    }
    void u64(std::uint64_t v) {
        if (need(8)) Put64(&data_[pos_], v), pos_ += 8;
    }
    void bytes(const void* src, std::size_t n) {
        if (need(n)) std::memcpy(&data_[pos_], src, n), pos_ += n;
    }
    void zeros(std::size_t n) {
        if (need(n)) std::memset(&data_[pos_], 0, n), pos_ += n;
    }
    std::size_t position() const { return pos_; }
    bool ok() const { return ok_; }

private:
    bool need(std::size_t n) {
        if (!ok_ || n > data_.size() - pos_) {
            ok_ = false;
            return false;
        }
        return true;
    }
    std::span<std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace le
