// BER read from a sequential input, and DER headers; see ber.h.
#include "ostrel1/ber.h"

#include <cstring>

#include "ostrel1/codes.h"

namespace ostrel1 {
namespace {

constexpr int kMaxDepth = 32;
constexpr size_t kMaxContentNesting = 8;

}  // namespace

// The buffer holds kChunkSize bytes, and Need can only satisfy requests of at most that size;
// ReadRestDepth caps its chunks at buffer_.size() for this reason.
BerReader::BerReader(Input& input, uint32_t damagedCode, uint32_t truncatedCode)
    : input_(input), damagedCode_(damagedCode), truncatedCode_(truncatedCode), buffer_(kChunkSize) {}

// Unread bytes live in buffer_[begin_, end_). When fewer than `count` are buffered, it moves them
// to the front and reads until `count` are there or the input ends. When the input ends first, the
// message's byte position is position_ plus the buffered bytes, which is the input offset where
// the data stopped.
uint32_t BerReader::Need(size_t count, Errors& errors) {
  if (end_ - begin_ >= count) return 0;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // The loop is needed because Input::Read may deliver fewer bytes than asked. A read of zero
  // bytes marks the input as ended, so later calls fail at once instead of reading again.
  while (end_ < count && !inputEnded_) {
    size_t got = 0;
    if (const uint32_t rc = input_.Read(buffer_.data() + end_, buffer_.size() - end_, got, errors)) return rc;
    if (got == 0) inputEnded_ = true;
    end_ += got;
  }
  if (end_ < count) return OSTL_FAIL(errors, truncatedCode_, "the data end at byte %llu",
                                     static_cast<unsigned long long>(position_ + (end_ - begin_)));
  return 0;
}

// Take has no bounds check. Every caller first calls Need for at least the bytes it takes.
// position_ counts every consumed byte, and ContainerOf and HasMore compare against it.
uint8_t BerReader::Take() {
  ++position_;
  return buffer_[begin_++];
}

uint32_t BerReader::ReadHeader(TlvHeader& header, Errors& errors) {
  header = TlvHeader{};
  header.start = position_;
  // Two bytes are needed: the identifier and the first length octet. For a high tag number, each
  // loop pass again needs two bytes, so the length octet taken after the loop is always buffered.
  if (const uint32_t rc = Need(2, errors)) return rc;
  header.identifier = Take();
  header.raw.push_back(static_cast<char>(header.identifier));
  header.constructed = (header.identifier & 0x20) != 0;
  header.tagNumber = header.identifier & 0x1F;
  if (header.tagNumber == 0x1F) {
    header.tagNumber = 0;
    // Long-form tag numbers are base-128 with a continuation bit. For example, 0x1F 0x81 0x00
    // gives (1 << 7) | 0 = 128. At most four subsequent octets are accepted, which keeps the
    // result within 28 bits.
    for (int i = 0;; ++i) {
      if (i == 4) return OSTL_FAIL(errors, damagedCode_, "tag too long at byte %llu",
                                   static_cast<unsigned long long>(header.start));
      if (const uint32_t rc = Need(2, errors)) return rc;
      const uint8_t octet = Take();
      header.raw.push_back(static_cast<char>(octet));
      header.tagNumber = (header.tagNumber << 7) | (octet & 0x7F);
      if ((octet & 0x80) == 0) break;
    }
  }
  const uint8_t first = Take();
  header.raw.push_back(static_cast<char>(first));
  // Below 0x80 is the short form. 0x80 alone means indefinite, which is allowed only for
  // constructed elements. Otherwise the low seven bits count big-endian length octets. For
  // example, 0x82 0x01 0x00 gives 256. More than eight octets could not fit in uint64_t.
  if (first < 0x80) {
    header.length = first;
  } else if (first == 0x80) {
    if (!header.constructed) {
      return OSTL_FAIL(errors, damagedCode_, "indefinite length of a primitive element at byte %llu",
                       static_cast<unsigned long long>(header.start));
    }
    header.indefinite = true;
  } else {
    const size_t count = first & 0x7F;
    if (count > 8) {
      return OSTL_FAIL(errors, damagedCode_, "length of %zu octets at byte %llu", count,
                       static_cast<unsigned long long>(header.start));
    }
    if (const uint32_t rc = Need(count, errors)) return rc;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t octet = Take();
      header.raw.push_back(static_cast<char>(octet));
      header.length = (header.length << 8) | octet;
    }
  }
  return 0;
}

// This must be called right after the header is read, while position_ is at the first content
// byte; `end` is then the offset just past the content. For an indefinite header the length is 0
// and `end` is not used.
BerContainer BerReader::ContainerOf(const TlvHeader& header) const {
  BerContainer container;
  container.indefinite = header.indefinite;
  container.end = position_ + header.length;
  return container;
}

uint32_t BerReader::HasMore(const BerContainer& container, bool& more, Errors& errors) {
  more = false;
  if (!container.indefinite) {
    // A definite container is finished when position_ reaches its end. Being past it means a
    // child's length ran over the container's boundary.
    if (position_ > container.end) {
      return OSTL_FAIL(errors, damagedCode_, "element overruns its container at byte %llu",
                       static_cast<unsigned long long>(container.end));
    }
    more = position_ < container.end;
    return 0;
  }
  // An indefinite container ends at two zero octets. They are only looked at until seen, and then
  // consumed so that the caller continues after the container.
  if (const uint32_t rc = Need(2, errors)) return rc;
  if (buffer_[begin_] == 0 && buffer_[begin_ + 1] == 0) {
    Take();
    Take();
    return 0;
  }
  more = true;
  return 0;
}

uint32_t BerReader::ReadRestDepth(const TlvHeader& header, std::string& raw, size_t limit, int depth,
                                  Errors& errors) {
  // The depth bound stops crafted deeply nested indefinite input from exhausting the stack through
  // this recursion.
  if (depth > kMaxDepth) return OSTL_FAIL(errors, damagedCode_, "nesting deeper than %d", kMaxDepth);
  if (raw.size() + header.raw.size() > limit) {
    return OSTL_FAIL(errors, damagedCode_, "element larger than %zu bytes at byte %llu", limit,
                     static_cast<unsigned long long>(header.start));
  }
  raw += header.raw;
  if (!header.indefinite) {
    // The header check just above keeps raw.size() at or below `limit`, so the subtraction cannot
    // wrap. For example, with limit 10 and a 2-byte header, a length of 9 fails because 9 > 8.
    if (header.length > limit - raw.size()) {
      return OSTL_FAIL(errors, damagedCode_, "element larger than %zu bytes at byte %llu", limit,
                       static_cast<unsigned long long>(header.start));
    }
    uint64_t left = header.length;
    while (left > 0) {
      // The content is copied in buffer-sized chunks straight from the buffer. This way a long
      // element never needs more than one chunk buffered at a time.
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, buffer_.size()));
      if (const uint32_t rc = Need(chunk, errors)) return rc;
      raw.append(reinterpret_cast<const char*>(buffer_.data() + begin_), chunk);
      begin_ += chunk;
      position_ += chunk;
      left -= chunk;
    }
    return 0;
  }
  const BerContainer container = ContainerOf(header);
  for (;;) {
    bool more = false;
    if (const uint32_t rc = HasMore(container, more, errors)) return rc;
    if (!more) break;
    TlvHeader child;
    if (const uint32_t rc = ReadHeader(child, errors)) return rc;
    if (const uint32_t rc = ReadRestDepth(child, raw, limit, depth + 1, errors)) return rc;
  }
  // HasMore consumed the end-of-contents octets without storing them. They are appended here so
  // that `raw` is the element's complete original encoding.
  if (raw.size() + 2 > limit) return OSTL_FAIL(errors, damagedCode_, "element larger than %zu bytes", limit);
  raw.append(2, '\0');
  return 0;
}

uint32_t BerReader::ReadRest(const TlvHeader& header, std::string& raw, size_t limit, Errors& errors) {
  return ReadRestDepth(header, raw, limit, 0, errors);
}

uint32_t BerReader::ReadElement(TlvHeader& header, std::string& raw, size_t limit, Errors& errors) {
  if (const uint32_t rc = ReadHeader(header, errors)) return rc;
  return ReadRest(header, raw, limit, errors);
}

// When the buffer is empty, it refills; with no byte left at all, Need fails with the truncation
// code. Otherwise it returns only what is already buffered, up to `size`, without reading more.
uint32_t BerReader::ReadSome(uint8_t* buffer, size_t size, size_t& got, Errors& errors) {
  got = 0;
  if (end_ == begin_) {
    if (const uint32_t rc = Need(1, errors)) return rc;
  }
  got = std::min(size, end_ - begin_);
  std::memcpy(buffer, buffer_.data() + begin_, got);
  begin_ += got;
  position_ += got;
  return 0;
}

// A read is attempted only when nothing is buffered. `end` is true only once the input has
// reported zero bytes with the buffer empty.
uint32_t BerReader::AtInputEnd(bool& end, Errors& errors) {
  while (end_ == begin_ && !inputEnded_) {
    begin_ = end_ = 0;
    size_t got = 0;
    if (const uint32_t rc = input_.Read(buffer_.data(), buffer_.size(), got, errors)) return rc;
    if (got == 0) inputEnded_ = true;
    end_ = got;
  }
  end = end_ == begin_;
  return 0;
}

// A constructed element's pieces are read from a container opened here. A primitive element's
// whole length is served directly. Against a definite parent, that length must fit in the bytes
// the parent still has after the current position.
uint32_t BerContentReader::Start(BerReader& reader, const TlvHeader& header, const BerContainer* parent,
                                 Errors& errors) {
  reader_ = &reader;
  pieces_.clear();
  primitiveLeft_ = 0;
  if (header.constructed) {
    pieces_.push_back(reader.ContainerOf(header));
    return 0;
  }
  if (parent != nullptr && !parent->indefinite && header.length > parent->end - reader.Position()) {
    return OSTL_FAIL(errors, reader.DamagedCode(), "content overruns its container at byte %llu",
                     static_cast<unsigned long long>(header.start));
  }
  primitiveLeft_ = header.length;
  return 0;
}

uint32_t BerContentReader::Read(uint8_t* buffer, size_t size, size_t& got, Errors& errors) {
  got = 0;
  if (size == 0) return 0;
  // A primitive piece in progress is served first. ReadSome may return fewer bytes than `want`,
  // and the remainder stays in primitiveLeft_. Finished containers are popped, and a zero-length
  // piece leaves primitiveLeft_ at 0, so the loop moves on. As a result, `got` stays 0 only when
  // no pieces remain.
  for (;;) {
    if (primitiveLeft_ > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(size, primitiveLeft_));
      if (const uint32_t rc = reader_->ReadSome(buffer, want, got, errors)) return rc;
      primitiveLeft_ -= got;
      return 0;
    }
    if (pieces_.empty()) return 0;
    bool more = false;
    if (const uint32_t rc = reader_->HasMore(pieces_.back(), more, errors)) return rc;
    if (!more) {
      pieces_.pop_back();
      continue;
    }
    TlvHeader header;
    if (const uint32_t rc = reader_->ReadHeader(header, errors)) return rc;
    const BerContainer& parent = pieces_.back();
    // Only definite pieces inside a definite parent can be checked against the parent's end here.
    // Indefinite ones are bounded later by HasMore.
    if (!parent.indefinite && !header.indefinite && header.length > parent.end - reader_->Position()) {
      return OSTL_FAIL(errors, reader_->DamagedCode(), "content piece overruns its container at byte %llu",
                       static_cast<unsigned long long>(header.start));
    }
    // Only OCTET STRING pieces are accepted: primitive (0x04), or constructed (0x24) while fewer
    // than kMaxContentNesting containers are open. Any other identifier, or nesting beyond that
    // depth, fails as damage.
    if (header.identifier == kTagOctetString) {
      primitiveLeft_ = header.length;
    } else if (header.identifier == kTagOctetStringConstructed && pieces_.size() < kMaxContentNesting) {
      pieces_.push_back(reader_->ContainerOf(header));
    } else {
      return OSTL_FAIL(errors, reader_->DamagedCode(), "content piece with tag 0x%02X at byte %llu",
                       header.identifier, static_cast<unsigned long long>(header.start));
    }
  }
}

// The length uses the short form below 0x80. Otherwise it is the minimal big-endian octets after a
// count octet: 300 = 0x012C gives 0x82 0x01 0x2C, and 128 gives 0x81 0x80. The octets are
// collected least significant first, then emitted in reverse.
std::string DerHeader(uint8_t identifier, uint64_t length) {
  std::string header(1, static_cast<char>(identifier));
  if (length < 0x80) {
    header.push_back(static_cast<char>(length));
    return header;
  }
  char octets[8];
  int count = 0;
  for (uint64_t rest = length; rest != 0; rest >>= 8) octets[count++] = static_cast<char>(rest & 0xFF);
  header.push_back(static_cast<char>(0x80 | count));
  while (count > 0) header.push_back(octets[--count]);
  return header;
}

}  // namespace ostrel1
