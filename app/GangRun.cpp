#include "app/GangRun.h"
