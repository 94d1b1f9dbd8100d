#include "PageAnswers.h"

#include <string>

#include "PageFiles.h"

namespace zqserve {

bool answerPage(const httplib::Request& request, httplib::Response& response) {
  if (request.method != "GET" && request.method != "HEAD") return false;
  if (request.path != "/" && request.path.rfind("/ui/", 0) != 0) return false;
  for (const Header& header : kPageHeaders)
    response.set_header(std::string(header.name), std::string(header.value));
  const EmbeddedFile* file = findPageFile(request.path);
  if (file == nullptr) {
    response.status = 404;
    response.set_content("Not found\n", "text/plain; charset=utf-8");
    return true;
  }
  response.status = 200;
  response.set_content(file->body.data(), file->body.size(), std::string(file->contentType));
  return true;
}

}  // namespace zqserve
