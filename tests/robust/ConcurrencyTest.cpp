#include "RobustUtil.h"
namespace robust {
int StationMain(int, char**) { return 0; }
}
