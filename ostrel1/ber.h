// BER read from a sequential input, and DER headers.
//
// BerReader reads identifier and length octets (definite lengths up to 2^64,
// indefinite lengths of constructed elements), whole elements as their raw
// encoding (bounded by a size limit), and content bytes, from an Input
// without holding more than a small buffer. Input that ends too early fails
// with the reader's truncation code, malformed input with its damage code
// (kErrTruncatedEnvelope and kErrDamagedEnvelope unless the reader is made
// with others). BerContentReader delivers the bytes of a primitive or
// constructed string element (an OCTET STRING content) piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ostrel1/codes.h"
#include "ostrel1/errors.h"
#include "ostrel1/io.h"

namespace ostrel1 {

// Identifier octets the library meets.
constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagOctetStringConstructed = 0x24;
constexpr uint8_t kTagOid = 0x06;
constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagSet = 0x31;
constexpr uint8_t kTagContext0 = 0xA0;           // [0] constructed
constexpr uint8_t kTagContext1 = 0xA1;           // [1] constructed
constexpr uint8_t kTagContext0Primitive = 0x80;  // [0] primitive

struct TlvHeader {
  uint8_t identifier = 0;  // the first identifier octet
  uint32_t tagNumber = 0;
  bool constructed = false;
  bool indefinite = false;
  uint64_t length = 0;  // content length of a definite element
  uint64_t start = 0;   // input position of the identifier octet
  std::string raw;      // the identifier and length octets
};

// A constructed element whose children are being read.
struct BerContainer {
  bool indefinite = false;
  uint64_t end = 0;  // definite: input position after the content
};

// How a writer frames what it writes: DER with definite lengths (the length
// of everything known before it is written), or BER with indefinite lengths
// and the content in pieces, as streaming CMS writes it.
enum class Framing { kDefinite, kIndefinite };

class BerReader {
 public:
  explicit BerReader(Input& input, uint32_t damagedCode = kErrDamagedEnvelope,
                     uint32_t truncatedCode = kErrTruncatedEnvelope);

  uint32_t DamagedCode() const { return damagedCode_; }

  uint64_t Position() const { return position_; }

  uint32_t ReadHeader(TlvHeader& header, Errors& errors);
  // Whether `container` has another child; at its end, its end-of-contents
  // octets are consumed.
  uint32_t HasMore(const BerContainer& container, bool& more, Errors& errors);
  BerContainer ContainerOf(const TlvHeader& header) const;

  // The content of an element whose header was just read, appended with the
  // header to `raw` (at most `limit` bytes in all).
  uint32_t ReadRest(const TlvHeader& header, std::string& raw, size_t limit, Errors& errors);
  // A whole element: header and content.
  uint32_t ReadElement(TlvHeader& header, std::string& raw, size_t limit, Errors& errors);

  // Up to `size` content bytes; fewer only at the end of the input.
  uint32_t ReadSome(uint8_t* buffer, size_t size, size_t& got, Errors& errors);
  // True when the input has no byte left.
  uint32_t AtInputEnd(bool& end, Errors& errors);

 private:
  uint32_t Need(size_t count, Errors& errors);  // at least `count` bytes buffered, or truncated
  uint8_t Take();
  uint32_t ReadRestDepth(const TlvHeader& header, std::string& raw, size_t limit, int depth, Errors& errors);

  Input& input_;
  uint32_t damagedCode_;
  uint32_t truncatedCode_;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool inputEnded_ = false;
  uint64_t position_ = 0;
};

// The bytes of a string element whose header was just read: a primitive
// element's content, or the pieces of a constructed one (OCTET STRING pieces,
// primitive or constructed again, up to a small depth), in order.
class BerContentReader {
 public:
  // `parent` bounds a definite element; null when the element stands alone.
  uint32_t Start(BerReader& reader, const TlvHeader& header, const BerContainer* parent, Errors& errors);
  // Up to `size` bytes; `got` is 0 only at the end of the element.
  uint32_t Read(uint8_t* buffer, size_t size, size_t& got, Errors& errors);
  // True once every byte and the end of every piece has been read.
  bool Done() const { return primitiveLeft_ == 0 && pieces_.empty(); }

 private:
  BerReader* reader_ = nullptr;
  uint64_t primitiveLeft_ = 0;       // bytes left of the current primitive piece
  std::vector<BerContainer> pieces_;  // open constructed pieces
};

// DER identifier and length octets of a definite element.
std::string DerHeader(uint8_t identifier, uint64_t length);

}  // namespace ostrel1
