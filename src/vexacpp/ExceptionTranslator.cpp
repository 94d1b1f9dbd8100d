#include "vexacpp/ExceptionTranslator.h"

#include <new>

#include "vexacpp/HResultException.h"
#include "zq/vul/utf.h"

namespace vexacpp {

HRESULT translateCurrentException(Expert* expert, BSTR* message) noexcept {
  try {
    if (expert == nullptr) throw;
    std::string text;
    const HRESULT result = expert->translateException(message != nullptr ? &text : nullptr);
    if (message != nullptr)
      *message = SysAllocString(zq::vul::Utf8ToWide(text).c_str());  // not tested, as designed
    return result;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const HResultException& error) {
    return error.code();
  } catch (const std::exception&) {
    return E_FAIL;
  } catch (long code) {
    return static_cast<HRESULT>(code);
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace vexacpp
