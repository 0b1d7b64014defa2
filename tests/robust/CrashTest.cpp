#include "RobustUtil.h"
namespace robust {
int WriterMain(int, char**) { return 0; }
}
