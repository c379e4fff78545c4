// Tests only: one REST call made with curl (the independent client), its
// status, head and body apart. The request's body and curl's output go
// through files in a folder of the caller's.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/file_text.h"
#include "tests/support/private_db.h"

namespace tavtest {

struct CurlAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

// method (HEAD asks for the head alone) on the URL with curl's options;
// a body goes with the media type. dir holds the files of the call.
inline CurlAnswer CurlCall(const std::string& dir, const std::string& method, const std::string& url,
                           const std::string& options, const std::string& body = "",
                           const std::string& type = "application/json") {
  const std::string at = dir + "/curl.";
  std::string args = "-X " + method + " " + options;
  if (method == "HEAD") args = "-I " + options;
  if (!body.empty()) {
    std::ofstream(at + "request", std::ios::binary) << body;
    args += " -H 'Content-Type: " + type + "' --data-binary @" + at + "request";
  }
  // What an earlier call left is not this one's.
  std::error_code ec;
  std::filesystem::remove(at + "body", ec);
  std::filesystem::remove(at + "head", ec);
  CurlAnswer a;
  a.status = std::atoi(
      CommandOutput("curl -s -k -o " + at + "body -D " + at + "head -w '%{http_code}' " + args + " '" + url + "'")
          .c_str());
  a.head = ReadAll(at + "head");
  // A HEAD answer has no body (curl writes its head there).
  if (method != "HEAD") a.body = ReadAll(at + "body");
  return a;
}

}  // namespace tavtest
