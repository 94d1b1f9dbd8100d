/*
 * Tells page requests from the rest by method and path, then fills the response from the embedded
 * files; when it returns false, the response is untouched.
 */
#include "PageAnswers.h"

#include <string>

#include "PageFiles.h"

namespace zqserve {

bool answerPage(const HttpRequest& request, HttpResponse& response) {
  if (request.method != "GET" && request.method != "HEAD") return false;
  const std::string path = request.path();
  if (path != "/" && path.rfind("/ui/", 0) != 0) return false;
  // Set before the lookup, so that the 404 carries them too.
  for (const Header& header : kPageHeaders)
    response.headers.set(std::string(header.name), std::string(header.value));
  const EmbeddedFile* file = findPageFile(path);
  if (file == nullptr) {
    response.status = 404;
    response.setBody("Not found\n", "text/plain; charset=utf-8");
    return true;
  }
  response.status = 200;
  response.setBody(std::string(file->body), std::string(file->contentType));
  return true;
}

}  // namespace zqserve
