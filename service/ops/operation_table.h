// The table of rule operations that the service program hands its worker.
//
// Each entry is the operation of its codes (service/engine/operations.h).
// Operations not built yet are entries that handle nothing and return 0: a
// rule of such a code has its folders checked and its input listed on every
// pass, and its files stay where they are.
#pragma once

#include "service/engine/operations.h"

// The operations, filled once; every entry is set.
const OperationTable& ServiceOperations();
