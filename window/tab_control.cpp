/*
 * Builds the tab control on the client area: a tab bar over a stack of four pages, with a styled
 * frame behind the pages. The pages hold two payload frames, the ASCII log and an events page. The
 * bar's currentChanged selects the stacked page with the same index. StretchLayouts widen the
 * strip, make the frame and pages fill the area, and make the contents of the first three pages
 * fill their page as the control grows.
 */
#include "window/tab_control.h"

#include <QFrame>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabBar>
#include <array>

#include "window/form_helpers.h"
#include "window/stretch_layout.h"

namespace tq3 {

TabControl::TabControl(QWidget* client) {
    // The pages cover the whole control, below the tab strip.
    auto* tabArea = new QWidget(client);
    m_area = tabArea;
    tabArea->setGeometry(px(120), px(480), px(10815), px(4815));
    m_pages = new QStackedWidget(tabArea);
    m_pages->setGeometry(0, 0, tabArea->width(), tabArea->height());
    m_tabBar = new QTabBar(tabArea);
    m_tabBar->addTab("Payload 1");
    m_tabBar->addTab("Payload 2");
    m_tabBar->addTab("ASCII");
    m_tabBar->addTab("Events");
    m_tabBar->setExpanding(true);
    m_tabBar->setGeometry(0, 0, tabArea->width(), px(360));
    auto* pageFrame = new QFrame(tabArea);
    pageFrame->setFrameShape(QFrame::StyledPanel);
    // The frame starts 2 pixels above the strip's bottom and is lowered under the pages and strip,
    // so only its border shows around the pages.
    pageFrame->setGeometry(0, px(360) - 2, tabArea->width(), tabArea->height() - px(360) + 2);
    pageFrame->lower();
    m_pages->raise();
    m_tabBar->raise();
    // After the first setGeometry covered the whole area, the stack is re-placed below the strip
    // and 1 pixel inside the frame on each side.
    m_pages->setGeometry(1, px(360), tabArea->width() - 2, tabArea->height() - px(360) - 1);
    std::array<QWidget*, 4> pages{};
    for (auto& page : pages) {
        page = new QWidget;
        m_pages->addWidget(page);
    }
    QObject::connect(m_tabBar, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);

    // Controls inside the tab control are placed from its top-left corner.
    const QPoint pageOrigin(-1, -px(360));
    m_payload1Frame = new QWidget(pages[0]);
    m_payload1Frame->setGeometry(
        QRect(QPoint(px(120), px(360)) + pageOrigin, QSize(px(10575), px(3855))));
    m_payload2Frame = new QWidget(pages[1]);
    m_payload2Frame->setGeometry(
        QRect(QPoint(px(120), px(360)) + pageOrigin, QSize(px(10575), px(4335))));
    m_asciiLog = new QPlainTextEdit(pages[2]);
    m_asciiLog->setGeometry(
        QRect(QPoint(px(120), px(360)) + pageOrigin, QSize(px(10575), px(4335))));
    m_asciiLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_asciiLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_asciiLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont consolas("Consolas");
    consolas.setStyleHint(QFont::Monospace);
    consolas.setPointSizeF(8.25);
    m_asciiLog->setFont(consolas);
    m_eventsPage = pages[3];

    // Grown, the strip and the pages take the room, and each page's content with them.
    auto* areaLayout = new StretchLayout(tabArea, tabArea->size());
    areaLayout->add(m_tabBar, {0, 0, 1, 0});
    areaLayout->add(pageFrame, Anchors::fill());
    areaLayout->add(m_pages, Anchors::fill());
    const QSize pageSize = m_pages->size();
    // The events page gets no layout here, so anything placed on it is left to the code that fills
    // it.
    for (QWidget* page : {pages[0], pages[1], pages[2]}) {
        auto* pageLayout = new StretchLayout(page, pageSize);
        for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            pageLayout->add(child, Anchors::fill());
    }
}

} // namespace tq3
