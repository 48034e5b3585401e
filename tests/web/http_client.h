// HTTP requests of the web console's tests, through libcurl: the status,
// the headers by lower-case name and the body of one request.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace webtest {

struct HttpAnswer {
  int status = 0;  // 0: no answer
  std::multimap<std::string, std::string> headers;
  std::string body;
  std::string Header(const std::string& lowerName) const;
  // NAME=VALUE of the Set-Cookie for name, "" when none.
  std::string Cookie(const std::string& name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  std::string caFile;  // HTTPS: the certificate to trust
};

HttpAnswer Http(const HttpRequest& request);

}  // namespace webtest
