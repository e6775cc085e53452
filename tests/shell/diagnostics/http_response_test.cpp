/*
 * Tests decodeHttpResponse, which takes every byte received so far plus whether the peer has
 * closed, and returns either the final status and body or an HttpResponseError. Throughout the
 * tables one rule splits incomplete from truncated: a message that is not yet whole is incomplete
 * while the connection is open and truncated once it is closed. Separate tables cover plain
 * framing, chunked coding and malformed heads. The limit tests size their inputs from the exported
 * limit constants, and the last tests check field lookup and that every prefix of a whole message
 * is incomplete.
 */
#include "shell/diagnostics/http_response.h"

#include <gtest/gtest.h>

#include <string>

namespace quintark {
namespace {

using Error = HttpResponseError;

// Names for the peerClosed argument, so that rows read as open or closed instead of as bare
// booleans.
constexpr bool kOpen = false;
constexpr bool kClosed = true;

// Only the parts of a decoded response that the tables compare; field lookup is tested on its own
// further down.
struct Decoded {
  int status;
  std::string body;
};

// One row: the bytes received, whether the peer has closed, and either the decoded result or the
// error that must come back.
struct DecodeCase {
  const char* name;
  std::string received;
  bool peerClosed;
  std::expected<Decoded, Error> expected;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// Wraps an error kind as the expected value of a row that must be refused.
std::expected<Decoded, Error> refused(Error error) { return std::unexpected(error); }

// A status line that every row can extend. The next constant adds the one field that switches the
// body to chunked coding, plus the blank line, so chunked rows start right at the first chunk
// size.
const std::string kOk = "HTTP/1.1 200 OK\r\n";
const std::string kChunked = kOk + "Transfer-Encoding: chunked\r\n\r\n";

class HttpResponseDecode : public ::testing::TestWithParam<DecodeCase> {};

// Refusals are compared by error kind only, cast to int so that a mismatch prints a number.
TEST_P(HttpResponseDecode, Table) {
  const DecodeCase& c = GetParam();
  const auto response = decodeHttpResponse(c.received, c.peerClosed);
  if (!c.expected) {
    // The streamed status and body are evaluated only when the assertion fails, that is when a
    // value is present, so the dereference runs only on a decoded response.
    ASSERT_FALSE(response) << "status " << response->status << ", body " << response->body;
    EXPECT_EQ(static_cast<int>(response.error()), static_cast<int>(c.expected.error()));
    return;
  }
  // Likewise, error() is read only when the assertion fails, which means no value is present.
  ASSERT_TRUE(response) << "error " << static_cast<int>(response.error());
  EXPECT_EQ(response->status, c.expected->status);
  EXPECT_EQ(response->body, c.expected->body);
}

// LengthIgnoresWhatFollows: bytes past Content-Length are not part of the body. SameLengthTwice:
// repeated Content-Length fields are accepted when they agree as numbers ("3" and "003"), whatever
// the case of the name. An HTTP/1.0 response with no length runs until close, so it stays
// incomplete while open. 204 and 304 have no body even when a Content-Length of 9 is given.
// Interim 1xx responses are skipped, and when only interim ones have arrived the open or closed
// rule decides the error.
INSTANTIATE_TEST_SUITE_P(
    Framing, HttpResponseDecode,
    ::testing::Values(
        DecodeCase{"LengthComplete", kOk + "Content-Length: 5\r\n\r\nhello", kOpen, Decoded{200, "hello"}},
        DecodeCase{"LengthIgnoresWhatFollows", kOk + "Content-Length: 5\r\n\r\nhello, more", kOpen,
                   Decoded{200, "hello"}},
        DecodeCase{"LengthShortWhileOpen", kOk + "Content-Length: 5\r\n\r\nhel", kOpen, refused(Error::incomplete)},
        DecodeCase{"LengthShortAtClose", kOk + "Content-Length: 5\r\n\r\nhel", kClosed, refused(Error::truncated)},
        DecodeCase{"LengthZero", kOk + "Content-Length: 0\r\n\r\n", kOpen, Decoded{200, ""}},
        DecodeCase{"SameLengthTwice", kOk + "Content-Length: 3\r\nContent-length: 003\r\n\r\nabc", kOpen,
                   Decoded{200, "abc"}},
        DecodeCase{"HeadUnfinishedWhileOpen", kOk + "Content-Le", kOpen, refused(Error::incomplete)},
        DecodeCase{"HeadUnfinishedAtClose", kOk + "Content-Length: 5\r\n", kClosed, refused(Error::truncated)},
        DecodeCase{"NothingAtClose", "", kClosed, refused(Error::truncated)},
        DecodeCase{"UntilCloseWhileOpen", "HTTP/1.0 200 OK\r\n\r\nabc", kOpen, refused(Error::incomplete)},
        DecodeCase{"UntilCloseAtClose", "HTTP/1.0 200 OK\r\n\r\nabc", kClosed, Decoded{200, "abc"}},
        DecodeCase{"NoContentHasNoBody", "HTTP/1.1 204 No Content\r\n\r\n", kOpen, Decoded{204, ""}},
        DecodeCase{"NotModifiedHasNoBody", "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", kOpen,
                   Decoded{304, ""}},
        DecodeCase{"BareLineFeeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", kOpen, Decoded{200, "ok"}},
        DecodeCase{"InterimResponsesSkipped",
                   "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n" + kOk +
                       "Content-Length: 2\r\n\r\nok",
                   kOpen, Decoded{200, "ok"}},
        DecodeCase{"OnlyInterimSoFar", "HTTP/1.1 100 Continue\r\n\r\n", kOpen, refused(Error::incomplete)},
        DecodeCase{"OnlyInterimAtClose", "HTTP/1.1 100 Continue\r\n\r\n", kClosed, refused(Error::truncated)}),
    [](const auto& info) { return std::string(info.param.name); });

// Chunk sizes are hex in either case with leading zeros allowed (00A is 10, 000 ends the body). An
// extension after ';' is skipped, with blanks allowed before it, but anything else after the size
// is badChunk, as is data that overruns its size. Transfer-Encoding must name chunked alone and
// only once, with no Content-Length beside it, and not on HTTP/1.0. ChunkBeyondTheBodyLimit:
// 0x1000001 is 16777217, the same count the refusal table expects to exceed the body limit, so the
// size line alone is refused.
INSTANTIATE_TEST_SUITE_P(
    Chunked, HttpResponseDecode,
    ::testing::Values(
        DecodeCase{"Chunks", kChunked + "5\r\nhello\r\n6;name=value\r\n world\r\n0\r\n\r\n", kOpen,
                   Decoded{200, "hello world"}},
        DecodeCase{"HexCaseAndLeadingZeros", kChunked + "00A\r\n0123456789\r\n0a\r\nabcdefghij\r\n000\r\n\r\n", kOpen,
                   Decoded{200, "0123456789abcdefghij"}},
        DecodeCase{"ExtensionAfterBlanks", kChunked + "3 ;x\r\nabc\r\n0\r\n\r\n", kOpen, Decoded{200, "abc"}},
        DecodeCase{"CodingNameInAnyCase", kOk + "Transfer-Encoding: Chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", kOpen,
                   Decoded{200, "x"}},
        DecodeCase{"Trailers", kChunked + "2\r\nok\r\n0\r\nX-Checksum: 1\r\nX-Other: 2\r\n\r\n", kOpen,
                   Decoded{200, "ok"}},
        DecodeCase{"LastChunkMissingWhileOpen", kChunked + "2\r\nok\r\n", kOpen, refused(Error::incomplete)},
        DecodeCase{"LastChunkMissingAtClose", kChunked + "2\r\nok\r\n", kClosed, refused(Error::truncated)},
        DecodeCase{"TrailerSectionUnended", kChunked + "2\r\nok\r\n0\r\nX: 1\r\n", kClosed, refused(Error::truncated)},
        DecodeCase{"CutInsideData", kChunked + "5\r\nhel", kClosed, refused(Error::truncated)},
        DecodeCase{"CutBetweenCrAndLf", kChunked + "2\r\nok\r", kOpen, refused(Error::incomplete)},
        DecodeCase{"SizeNotHex", kChunked + "zz\r\n", kOpen, refused(Error::badChunk)},
        DecodeCase{"SizeMissing", kChunked + "\r\nabc\r\n", kOpen, refused(Error::badChunk)},
        DecodeCase{"SizeSigned", kChunked + "+3\r\nabc\r\n0\r\n\r\n", kOpen, refused(Error::badChunk)},
        DecodeCase{"GarbageAfterSize", kChunked + "3 x\r\nabc\r\n0\r\n\r\n", kOpen, refused(Error::badChunk)},
        DecodeCase{"DataLongerThanItsSize", kChunked + "3\r\nhello\r\n0\r\n\r\n", kOpen, refused(Error::badChunk)},
        DecodeCase{"DataFollowedByCrAlone", kChunked + "3\r\nabc\rX", kOpen, refused(Error::badChunk)},
        DecodeCase{"BadTrailer", kChunked + "0\r\nnot a field\r\n\r\n", kOpen, refused(Error::badField)},
        DecodeCase{"ChunkedTwice", kOk + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", kOpen,
                   refused(Error::badTransferEncoding)},
        DecodeCase{"ChunkedInTwoFields", kOk + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
                   kOpen, refused(Error::badTransferEncoding)},
        DecodeCase{"AnotherCoding", kOk + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", kOpen,
                   refused(Error::badTransferEncoding)},
        DecodeCase{"ChunkedBesideALength", kOk + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
                   kOpen, refused(Error::badTransferEncoding)},
        DecodeCase{"ChunkedOnHttp10", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", kOpen,
                   refused(Error::badTransferEncoding)},
        DecodeCase{"ChunkBeyondTheBodyLimit", kChunked + "1000001\r\n", kOpen, refused(Error::bodyTooLarge)},
        DecodeCase{"ChunkFramingBeyondItsLimit",
                   kChunked + "1;" + std::string(kMaxHttpChunkFramingBytes, 'x'), kOpen, refused(Error::bodyTooLarge)}),
    [](const auto& info) { return std::string(info.param.name); });

// Content-Length must be one plain decimal: lists, signs, hex and empty values are
// badContentLength even where they would agree, and a twenty-digit value is reported as
// bodyTooLarge. Status lines must start with HTTP/1.x in capitals and carry exactly three digits
// from 100 to 599. 101 is refused instead of being skipped like the other 1xx codes. NulInName
// passes an explicit length of 10 so that the string keeps its NUL byte.
INSTANTIATE_TEST_SUITE_P(
    Refusals, HttpResponseDecode,
    ::testing::Values(
        DecodeCase{"ConflictingLengths", kOk + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", kOpen,
                   refused(Error::badContentLength)},
        DecodeCase{"LengthList", kOk + "Content-Length: 3, 3\r\n\r\nabc", kOpen, refused(Error::badContentLength)},
        DecodeCase{"LengthSigned", kOk + "Content-Length: +3\r\n\r\nabc", kOpen, refused(Error::badContentLength)},
        DecodeCase{"LengthHex", kOk + "Content-Length: 0x3\r\n\r\nabc", kOpen, refused(Error::badContentLength)},
        DecodeCase{"LengthEmpty", kOk + "Content-Length:\r\n\r\n", kOpen, refused(Error::badContentLength)},
        DecodeCase{"LengthBeyondTheBodyLimit", kOk + "Content-Length: 16777217\r\n\r\n", kOpen,
                   refused(Error::bodyTooLarge)},
        DecodeCase{"LengthOfTwentyDigits", kOk + "Content-Length: 99999999999999999999\r\n\r\n", kOpen,
                   refused(Error::bodyTooLarge)},
        DecodeCase{"SwitchingProtocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n", kOpen,
                   refused(Error::badStatusLine)},
        DecodeCase{"Http2", "HTTP/2 200 OK\r\n\r\n", kClosed, refused(Error::badStatusLine)},
        DecodeCase{"LowerCaseVersion", "http/1.1 200 OK\r\n\r\n", kClosed, refused(Error::badStatusLine)},
        DecodeCase{"TwoDigitStatus", "HTTP/1.1 20 OK\r\n\r\n", kClosed, refused(Error::badStatusLine)},
        DecodeCase{"FourDigitStatus", "HTTP/1.1 2000 OK\r\n\r\n", kClosed, refused(Error::badStatusLine)},
        DecodeCase{"StatusBelow100", "HTTP/1.1 099 Odd\r\n\r\n", kClosed, refused(Error::badStatusLine)},
        DecodeCase{"StatusAbove599", "HTTP/1.1 600 Odd\r\n\r\n", kClosed, refused(Error::badStatusLine)},
        DecodeCase{"ControlInReason", "HTTP/1.1 200 O\x01K\r\n\r\n", kClosed, refused(Error::badStatusLine)},
        DecodeCase{"EmptyLineFirst", "\r\n" + kOk + "\r\n", kClosed, refused(Error::badStatusLine)},
        DecodeCase{"NotHttpAtAll", "SSH-2.0-OpenSSH_9.2\r\n", kOpen, refused(Error::badStatusLine)},
        DecodeCase{"FoldedField", kOk + "X-Long: a\r\n b\r\nContent-Length: 0\r\n\r\n", kOpen,
                   refused(Error::badField)},
        DecodeCase{"SpaceBeforeColon", kOk + "Content-Length : 2\r\n\r\nok", kOpen, refused(Error::badField)},
        DecodeCase{"NoColon", kOk + "Garbage\r\n\r\n", kOpen, refused(Error::badField)},
        DecodeCase{"EmptyName", kOk + ": x\r\n\r\n", kOpen, refused(Error::badField)},
        DecodeCase{"ControlInValue", kOk + "X: a\x01z\r\n\r\n", kOpen, refused(Error::badField)},
        DecodeCase{"CarriageReturnInValue", kOk + "X: a\rz\r\n\r\n", kOpen, refused(Error::badField)},
        DecodeCase{"NulInName", kOk + std::string("X\0Y: 1\r\n\r\n", 10), kOpen, refused(Error::badField)}),
    [](const auto& info) { return std::string(info.param.name); });

// Header sections: at most kMaxHttpHeaderBytes in all, interim ones included.
std::string headOfSize(std::size_t size, const std::string& statusLine = kOk) {
  // Pads one field so the head is exactly size bytes. With kOk (17 bytes) the start is 24 bytes
  // and the end 4, so headOfSize(100) adds 72 'p's. size must be at least start plus end, or the
  // unsigned subtraction wraps.
  const std::string start = statusLine + "X-Pad: ";
  const std::string end = "\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'p') + end;
}

// At exactly kMaxHttpHeaderBytes the head is accepted and the body is read until close, while one
// byte more is headerTooLarge. The third input is a field longer than the limit, with no line end,
// sent while the connection is open.
TEST(HttpResponseLimits, HeaderSectionUpToTheLimit) {
  const auto atLimit = decodeHttpResponse(headOfSize(kMaxHttpHeaderBytes) + "body", kClosed);
  ASSERT_TRUE(atLimit);
  EXPECT_EQ(atLimit->body, "body");
  const auto beyond = decodeHttpResponse(headOfSize(kMaxHttpHeaderBytes + 1) + "body", kClosed);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), Error::headerTooLarge);
  // Refused while still arriving, before any line end.
  const auto arriving = decodeHttpResponse(kOk + "X-Pad: " + std::string(kMaxHttpHeaderBytes, 'p'), kOpen);
  ASSERT_FALSE(arriving);
  EXPECT_EQ(arriving.error(), Error::headerTooLarge);
}

// Two interim heads of half the limit each, followed by the final head, go over the limit only
// because interim sections add to one running total. The second input does the same with a
// half-limit head and a half-limit trailer.
TEST(HttpResponseLimits, InterimAndTrailerSectionsCountTowardsTheHeaderLimit) {
  const std::string interim = headOfSize(kMaxHttpHeaderBytes / 2, "HTTP/1.1 103 Early Hints\r\n");
  const auto interims = decodeHttpResponse(interim + interim + kOk + "Content-Length: 0\r\n\r\n", kOpen);
  ASSERT_FALSE(interims);
  EXPECT_EQ(interims.error(), Error::headerTooLarge);

  const std::string head = headOfSize(kMaxHttpHeaderBytes / 2, kOk + "Transfer-Encoding: chunked\r\n");
  const std::string trailer = "X-Trailer: " + std::string(kMaxHttpHeaderBytes / 2, 't') + "\r\n\r\n";
  const auto trailers = decodeHttpResponse(head + "0\r\n" + trailer, kOpen);
  ASSERT_FALSE(trailers);
  EXPECT_EQ(trailers.error(), Error::headerTooLarge);
}

// Exactly kMaxHttpBodyBytes is accepted at close, and one more byte is refused while the
// connection is still open. In the chunked input, half the limit arrives as one chunk and then a
// size one larger than that is announced. The two together pass the limit by one, and the size
// line is refused before any of that chunk's data arrives, so the limit applies to the running
// sum.
TEST(HttpResponseLimits, BodyUpToTheLimit) {
  const std::string full(kMaxHttpBodyBytes, 'b');
  const auto untilClose = decodeHttpResponse("HTTP/1.0 200 OK\r\n\r\n" + full, kClosed);
  ASSERT_TRUE(untilClose);
  EXPECT_EQ(untilClose->body.size(), kMaxHttpBodyBytes);
  // One byte more is refused while it arrives, so nobody reads on.
  const auto beyond = decodeHttpResponse("HTTP/1.0 200 OK\r\n\r\n" + full + "b", kOpen);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), Error::bodyTooLarge);

  // Chunks count together.
  const std::string half(kMaxHttpBodyBytes / 2, 'c');
  const auto chunks = decodeHttpResponse(kChunked + "800000\r\n" + half + "\r\n800001\r\n", kOpen);
  ASSERT_FALSE(chunks);
  EXPECT_EQ(chunks.error(), Error::bodyTooLarge);
}

// Names match in any case, and values lose surrounding blanks and tabs, so "\t /next " gives
// "/next" and an empty value stays "". field returns nullopt both for a missing name and for a
// name that appears twice, while fieldValues returns every value in order. fields holds all five
// in arrival order with their names as sent, which is why entry 2 is the lower-case set-cookie.
TEST(HttpResponseFields, AreFoundInAnyCaseWithTheirBlanksTrimmed) {
  const auto response = decodeHttpResponse(kOk +
                                               "Location:\t /next \r\n"
                                               "Set-Cookie: a=1; Path=/\r\n"
                                               "set-cookie:b=2\r\n"
                                               "Empty:\r\n"
                                               "Content-Length: 0\r\n\r\n",
                                           kOpen);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->field("location"), "/next");
  EXPECT_EQ(response->field("EMPTY"), "");
  EXPECT_EQ(response->field("Missing"), std::nullopt);
  // Two of a kind: no single value.
  EXPECT_EQ(response->field("Set-Cookie"), std::nullopt);
  EXPECT_EQ(response->fieldValues("SET-COOKIE"), (std::vector<std::string_view>{"a=1; Path=/", "b=2"}));
  ASSERT_EQ(response->fields.size(), 5u);
  EXPECT_EQ(response->fields[2].name, "set-cookie");
}

// Only the final head's fields are kept. The Set-Cookie in the 103 head and the one in the trailer
// are both absent, while the final head's Transfer-Encoding is still there.
TEST(HttpResponseFields, InterimAndTrailerFieldsAreNotKept) {
  const auto response = decodeHttpResponse("HTTP/1.1 103 Early Hints\r\nSet-Cookie: early=1\r\n\r\n" + kChunked +
                                                "0\r\nSet-Cookie: late=1\r\n\r\n",
                                            kOpen);
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->fieldValues("Set-Cookie").empty());
  EXPECT_EQ(response->field("Transfer-Encoding"), "chunked");
}

// The decoder tells, as bytes arrive, when the message is whole: every
// shorter prefix of a complete message is incomplete, the whole one decodes.
TEST(HttpResponseArrival, EveryPrefixIsIncompleteUntilTheLastByte) {
  for (const std::string& message :
       {kOk + "Content-Length: 5\r\n\r\nhello",
        "HTTP/1.1 100 Continue\r\n\r\n" + kChunked + "5;x=y\r\nhello\r\n0\r\nT: 1\r\n\r\n"}) {
    // Covers sizes 0 to size minus 1, so both the empty input and the message missing only its
    // last byte are checked. The second message adds an interim head, a chunk extension and a
    // trailer, so every framing state is cut somewhere.
    for (std::size_t size = 0; size < message.size(); ++size) {
      const auto prefix = decodeHttpResponse(message.substr(0, size), kOpen);
      ASSERT_FALSE(prefix) << size;
      EXPECT_EQ(prefix.error(), Error::incomplete) << size;
    }
    const auto whole = decodeHttpResponse(message, kOpen);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body, "hello");
  }
}

}  // namespace
}  // namespace quintark
