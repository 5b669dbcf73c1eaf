#pragma once

#include "platform/Store.h"

// A payment transaction of the platform's payment queue, as the store hands
// it over: its state, identifiers, product, quantity, date and the code of
// its error. Only purchased ones are reported.
using APMPaymentTransaction = platform::StoreTransaction;
