#include "production/ProductionStore.h"
