#include "production/StoreLocation.h"
