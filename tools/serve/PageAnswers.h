// Answers the requests for the web page: `/` and its files under `/ui/`, which need no login (the
// page logs in through the session service itself).
#pragma once

#include "HttpMessage.h"

namespace zqserve {

// Answers a GET or HEAD of `/` or of a path under `/ui/` (404 for one that is not a file of the
// page), with the page's security headers; false for every other request, which the Redfish
// routes answer.
bool answerPage(const HttpRequest& request, HttpResponse& response);

}  // namespace zqserve
