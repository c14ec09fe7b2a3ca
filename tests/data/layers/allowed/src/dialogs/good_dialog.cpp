#include "dialogs/good_dialog.h"
#include "good_dialog.h"
#include "./good_dialog.h"
#include "../widgets/field.h"
#include <widgets/field.h>
#include "session/login.h"
#include <QDialog>
#include <vector>
