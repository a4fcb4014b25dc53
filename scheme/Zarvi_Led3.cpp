/*
 * Builds the position labels in the constructor and supplies each one as a plain label part.
 */
#include "scheme/Zarvi_Led3.h"

#include "scheme/ZarviPart.h"

TZarvi_Led3::TZarvi_Led3(QWidget *parent) : TZarviPositionPanel(parent, 3, 0x808080, 0xC0C0C0, 0xFFFFFF, 0x000000)
{
    setToolTip(QStringLiteral("Не подключена светодиодная панель!"));
    CreateLabels();
    SetState(0);
}

TZarviPart *TZarvi_Led3::NewPart(int index)
{
    auto *l = new TZarviPart(this, TZarviPart::Label);
    // Numbered from one: index 0 shows "label 1".
    l->SetText(QStringLiteral("label ") + QString::number(index + 1));
    return l;
}
