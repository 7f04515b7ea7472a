import { PagePlaceholder } from "./PagePlaceholder";

export default function UrlExplorerPage() {
  return <PagePlaceholder titleKey="nav.urlExplorer" />;
}
