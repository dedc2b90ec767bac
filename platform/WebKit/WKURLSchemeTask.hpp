// One request of a custom URL scheme, handed to its WKURLSchemeHandler: the handler answers with a
// response, then data (in one or more pieces), then the finish notice, or with one failure. Main
// thread only. A task answered out of that order is a handler fault; the web view aborts on it.
#pragma once

#include "platform/Foundation/Bytes.hpp"
#include "platform/Foundation/NSError.hpp"
#include "platform/Foundation/URLResponse.hpp"

namespace quillcast::platform {

class WKURLSchemeTask {
  public:
    virtual ~WKURLSchemeTask() = default;

    virtual const URLRequest& request() const = 0;
    virtual void didReceiveResponse(const AnyURLResponse& response) = 0;
    virtual void didReceiveData(ByteView data) = 0;
    virtual void didFinish() = 0;
    virtual void didFailWithError(const NSError& error) = 0;
};

}  // namespace quillcast::platform
