// The backend entry points, for test programs that link no toolkit. An
// object library, so the linker takes it whatever the archive order.
#include "support/fake_platform.h"

namespace vantir::shell {
std::unique_ptr<Platform> make_platform() { return std::make_unique<testing::FakePlatform>(); }
std::vector<std::string> injected_scripts() { return {"/* fake transport */"}; }
}  // namespace vantir::shell
