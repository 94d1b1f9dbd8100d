// The TLS settings of the service: TLS 1.3, and TLS 1.2 with forward-secret AEAD suites only
// (ECDHE with AES-GCM or ChaCha20-Poly1305), no renegotiation and no compression; a key file
// that anyone but its owner could read is refused.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <string>

namespace zqserve {

// Throws std::runtime_error naming the file and what is wrong with it.
boost::asio::ssl::context makeTlsContext(const std::string& certificateFile,
                                         const std::string& keyFile);

}  // namespace zqserve
