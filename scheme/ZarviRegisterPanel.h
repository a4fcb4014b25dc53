#pragma once

// A panel widget bound to one register of its device: the binding properties it stores.

#include "scheme/WidgetBinding.h"
#include "scheme/ZarviPanel.h"

class TZarviRegisterPanel : public TZarviPanel, public RegisterBinding {
    Q_OBJECT
    Q_PROPERTY(QString DomName READ DomName WRITE SetDomName)
    Q_PROPERTY(QString DevName READ DevName WRITE SetDevName)
    Q_PROPERTY(QString RegName READ RegName WRITE SetRegName)
    Q_PROPERTY(int DBID_DOM READ DBID_DOM WRITE SetDBID_DOM)
    Q_PROPERTY(int DBID_DEV READ DBID_DEV WRITE SetDBID_DEV)
    Q_PROPERTY(int RegID READ RegID WRITE SetRegID)

protected:
    // newId: DBID_DOM, DBID_DEV and RegID of a new widget.
    TZarviRegisterPanel(QWidget *parent, int newId) : TZarviPanel(parent), RegisterBinding(newId) {}
};
