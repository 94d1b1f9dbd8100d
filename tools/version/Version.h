// The version that `zqhost --version` and `zqhost serve --version` print: the project's version,
// then the commit of the build where it is known, e.g. "15.0 (commit 0c93035a1b2c)".
#pragma once

namespace zqversion {

const char* versionLine();

}  // namespace zqversion
