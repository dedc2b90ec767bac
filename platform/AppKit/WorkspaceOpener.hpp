// What NSWorkspace.open(URL) stands in for: the System Settings deep links. Linux has no System
// Settings: each link is recorded and logged ("open_url url=..." under com.quillcast.mac/workspace),
// and handed to another program only through the launcher the live application sets, which decides
// which links it opens. Thread-safe.
#pragma once

#include <functional>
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
    // Sees every link after it was recorded (on the caller's thread); none by default.
    void setLauncher(std::function<void(const std::string&)> launcher);

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::function<void(const std::string&)> launcher_;
};

}  // namespace quillcast::platform
