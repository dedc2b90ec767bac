// What NSWorkspace.open(URL) stands in for: the System Settings deep links. Linux has no System
// Settings, and a link is never handed to another program: each is recorded and logged
// ("open_url url=..." under com.quillcast.mac/workspace). Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillcast::platform {

class WorkspaceOpener {
  public:
    static const std::shared_ptr<WorkspaceOpener>& shared();

    // Records and logs the link; true, as the system answers for a link it knows.
    bool open(const std::string& url);
    std::vector<std::string> opened() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

}  // namespace quillcast::platform
