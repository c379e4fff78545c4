// The surface through which the network module turns message records into
// message texts and back: the MT parse entry points (CR dropped, the text
// cut at its first NUL), SerializeMessage for both formats (MT text with
// CR LF line ends, or a TAVDoc for the types 700 to 702), the parser result
// codes and their names, the message buffer size, and the two parser
// objects behind MessageParser. Every call builds its own reader, writer
// and buffers, and the last errors are kept per thread, so a composition on
// one thread and a parse on another never meet. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/header/message_info.h"

namespace tav {

enum ParserResult : int32_t {
  ParserOk = 0,
  WrongArguments = 1,
  NoMemory = 2,
  InvalidFormat = 3,
  InvalidMessageData = 4,
  CommonError = 5,
};

inline constexpr uint32_t kStatusInvalidFormat = 0x80004000u;

struct MessageTextResult {
  uint32_t code;
  std::string text;
};

uint32_t GetMessageBufferSize();
void SetMessageBufferSize(uint32_t size);
const char* GetParserResultName(int32_t result);
void SetParserLanguage(int flag);
int32_t ToParserResult(uint32_t status);

uint32_t ParseMtHeader(MessageHeaderRecord* header, const char* text, size_t length);
uint32_t ParseMtBody(const MessageHeaderRecord* header, void* body, const char* text, size_t length);
MessageTextResult SerializeMessage(const MessageHeaderRecord* header, const void* body, char* buffer, size_t size);
// SerializeMessage into the whole vector (its size is the buffer size);
// the code is a parser result.
MessageTextResult ComposeMessageText(const MessageInfoPtr& info, const void* body, std::vector<char>& text);

class MessageParser {
 public:
  MessageParser() : buffer_size_(GetMessageBufferSize()) {}
  virtual ~MessageParser() = default;
  virtual int32_t ParseHeader(MessageInfo& info, const std::vector<char>& text) = 0;
  virtual int32_t ParseBody(MessageInfo& info, void* body, const std::vector<char>& text) = 0;
  virtual std::string GetLastErrorText() const = 0;
  virtual int GetLastError() const = 0;

  int32_t ParseHeader(const MessageInfoPtr& info, const std::vector<char>& text) { return ParseHeader(*info, text); }
  int32_t ParseBody(const MessageInfoPtr& info, void* body, const std::vector<char>& text) {
    return ParseBody(*info, body, text);
  }
  uint32_t GetBufferSize() const { return buffer_size_; }

 private:
  uint32_t buffer_size_;
};

class SwiftMessageParser : public MessageParser {
 public:
  int32_t ParseHeader(MessageInfo& info, const std::vector<char>& text) override;
  int32_t ParseBody(MessageInfo& info, void* body, const std::vector<char>& text) override;
  std::string GetLastErrorText() const override;
  int GetLastError() const override;
  using MessageParser::ParseBody;
  using MessageParser::ParseHeader;
};

class XmlMessageParser : public MessageParser {
 public:
  int32_t ParseHeader(MessageInfo& info, const std::vector<char>& text) override;
  int32_t ParseBody(MessageInfo& info, void* body, const std::vector<char>& text) override;
  std::string GetLastErrorText() const override;
  int GetLastError() const override;
  using MessageParser::ParseBody;
  using MessageParser::ParseHeader;
};

}  // namespace tav
