#include "production/Project.h"
