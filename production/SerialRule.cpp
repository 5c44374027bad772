#include "production/SerialRule.h"
