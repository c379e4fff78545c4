// The names of message codes ("eLoginQuery"...) as the payloads need them
// for JSON. The dictionary itself belongs to the operator transport, which
// installs it at start-up; until then every code has an empty name.
// GetMessageTypeName is safe on any thread; install the dictionary before
// other threads use it.
#pragma once

#include <cstdint>
#include <string>

class IMessageTypeDictionary {
 public:
  // The code's name, or an empty string for a code without one.
  virtual std::string GetName(uint32_t code) const = 0;

 protected:
  ~IMessageTypeDictionary() = default;
};

// nullptr removes the dictionary. Not owned; it must outlive its use.
void SetMessageTypeDictionary(const IMessageTypeDictionary* dictionary);

// The code's name from the installed dictionary; empty without one.
std::string GetMessageTypeName(uint32_t code);
