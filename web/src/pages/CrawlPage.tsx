import { PagePlaceholder } from "./PagePlaceholder";

export default function CrawlPage() {
  return <PagePlaceholder titleKey="crawlPage.title" descriptionKey="crawlPage.description" />;
}
