#include "production/OperationRecord.h"
