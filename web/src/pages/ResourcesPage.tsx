import { PagePlaceholder } from "./PagePlaceholder";

export interface ResourcesPageProps {
  routePath: string;
  onNavigate: (path: string) => void;
}

export default function ResourcesPage({ routePath }: ResourcesPageProps) {
  return (
    <div data-route-path={routePath}>
      <PagePlaceholder titleKey="resourcesPage.overview" descriptionKey="resourcesPage.description" />
    </div>
  );
}
